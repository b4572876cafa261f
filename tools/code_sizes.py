#!/usr/bin/env python3
"""Counts the size of the hand-written product code: files over a line limit
and functions over a line limit.

    tools/code_sizes.py [--file-limit 600] [--function-limit 80] [--list]

Product code is src/ and server/ (C++ sources and headers), without generated
tables. Function extents come from Universal Ctags (its "end" field). Prints
the two counts; --list also names each file and function over its limit.
Exits 1 when either count is not zero, so it can guard a tree.
"""
import argparse
import json
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
PRODUCT_DIRS = ["src", "server"]
SUFFIXES = {".cpp", ".h"}
# Tables written by tools/gen_*.py, not by hand.
GENERATED = {"PinyinTable.h", "SurnameTable.h"}


def product_files():
    for top in PRODUCT_DIRS:
        for path in sorted((ROOT / top).rglob("*")):
            if path.suffix not in SUFFIXES or path.name in GENERATED:
                continue
            if "generated" in path.relative_to(ROOT).parts:
                continue
            yield path


def functions(paths):
    out = subprocess.run(
        ["ctags", "--output-format=json", "--fields=+ne", "--kinds-C++=f", "--language-force=C++", "-o", "-"]
        + [str(p) for p in paths],
        check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        tag = json.loads(line)
        if tag.get("_type") != "tag" or "end" not in tag:
            continue
        scope = tag.get("scope", "")
        name = f"{scope.split('::')[-1]}::{tag['name']}" if tag.get("scopeKind") == "class" else tag["name"]
        yield tag["path"], name, tag["line"], tag["end"] - tag["line"] + 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--file-limit", type=int, default=600)
    parser.add_argument("--function-limit", type=int, default=80)
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()

    paths = list(product_files())
    big_files = []
    for path in paths:
        count = sum(1 for _ in path.open(encoding="utf-8", errors="replace"))
        if count > args.file_limit:
            big_files.append((count, path.relative_to(ROOT)))
    long_functions = [(length, pathlib.Path(p).relative_to(ROOT), name, line)
                      for p, name, line, length in functions(paths) if length > args.function_limit]

    print(f"product files: {len(paths)}")
    print(f"files over {args.file_limit} lines: {len(big_files)}")
    print(f"functions over {args.function_limit} lines: {len(long_functions)}")
    if args.list:
        for count, path in sorted(big_files, reverse=True):
            print(f"  file {path}: {count}")
        for length, path, name, line in sorted(long_functions, reverse=True):
            print(f"  function {path}:{line} {name}: {length}")
    return 1 if big_files or long_functions else 0


if __name__ == "__main__":
    sys.exit(main())
