#!/usr/bin/env python3
"""Generates the surname readings of the name keys (src/store/generated/SurnameTable.cpp).

A Chinese name starts with the surname, and several surnames are read
differently from the everyday reading of their character: 曾 is zeng (not
ceng), 单 shan, 解 xie, 区 ou, 查 zha; in 万俟 the first character is mo. The
name keys take these readings for the first character (or the first two, for a
compound surname) of a name; every other position keeps the reading of the
pinyin table.

Sources (both Debian packages, read offline):
  1. The surname readings of the Unicode CLDR transform "Han-Latin-Names"
     (package unicode-cldr-core,
     /usr/share/unicode/cldr/common/transforms/Han-Latin-Names.xml): the
     published list of "Han characters [that] have different readings in
     surnames". Its rules of the forms
         $startOfHanMarker{ 单→shàn;      (at the start of a name)
         曾→zēng;                          (any name position)
         万 } \\u0020? 俟 →mò;             (first character of a compound)
     give the single surnames and the compound surnames. Only the start of a
     name is used here, whatever the rule's context.
  2. The Unihan readings (package unicode-data, Unihan_Readings.txt.bz2) and
     variants (Unihan_Variants.txt.bz2): every surname reading must be one of
     the character's dictionary readings (else the generator stops), the
     traditional forms (kTraditionalVariant) of a surname get its reading when
     Unihan lists that reading for them too, and the readings of the pinyin
     table (tools/gen_pinyin_table.py) decide which surnames need an entry.

  3. The compound surnames of the classical "Hundred Family Surnames"
     (百家姓, public domain), the list below, less the pairs of its closing
     lines that are two single surnames side by side (仉督, 晋楚, ...):
     names are split into surname and given name with it (a vCard's N).
     Their traditional forms come from the Unihan variants as above.

The CLDR list is short (36 single and 4 compound rules in CLDR 41): surnames
it lacks, such as 朴 piao, 覃 qin and 缪 miao, keep the table's reading until a
published source with their readings is added here.

An entry is written only where the surname reading differs from what the key
would be without it: for a single surname, from the table's reading; for a
compound surname, from the single-surname reading of its first character (or
the table's) followed by the table's reading of the second.

Usage: gen_surname_table.py [--cldr FILE] [--unihan-dir DIR] OUTPUT.cpp
Only the standard library is needed; the output is byte-for-byte reproducible
from the same input files.
"""

import argparse
import bz2
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_pinyin_table as pinyin  # noqa: E402

DEFAULT_CLDR = "/usr/share/unicode/cldr/common/transforms/Han-Latin-Names.xml"
DEFAULT_UNIHAN_DIR = "/usr/share/unicode"

HAN = r"[\u3400-\u9fff\uf900-\ufaff]"
START = r"(?:\$startOfHanMarker\s*\{\s*)?"
COMPOUND_RULE = re.compile(r"^" + START + r"(" + HAN + r")\s*\}\s*(?:\\u0020\?)?\s*(" + HAN +
                           r")\s*→\s*([^\s;]+)\s*;")
SINGLE_RULE = re.compile(r"^" + START + r"(" + HAN + r")\s*→\s*([^\s;]+)\s*;")


# The compound surnames of the Hundred Family Surnames, in the order of the
# text. The closing lines also pair single surnames (仉督, 晋楚, 闫法, 汝鄢,
# 涂钦, 岳帅, 缑亢, 况后, 有琴, 商牟, 佘佴, 伯赏, 墨哈, 谯笪, 年爱, 阳佟,
# 言福); those pairs are no compound surnames and are left out.
COMPOUND_SURNAMES = (
    "万俟 司马 上官 欧阳 夏侯 诸葛 闻人 东方 赫连 皇甫 尉迟 公羊 澹台 公冶 宗政 濮阳 淳于 单于 "
    "太叔 申屠 公孙 仲孙 轩辕 令狐 钟离 宇文 长孙 慕容 鲜于 闾丘 司徒 司空 亓官 司寇 子车 颛孙 "
    "端木 巫马 公西 漆雕 乐正 壤驷 公良 拓跋 夹谷 宰父 谷梁 段干 百里 东郭 南门 呼延 归海 羊舌 "
    "微生 梁丘 左丘 东门 西门 南宫 第五").split()


def compound_forms(variants):
    """Every compound surname as written and with its characters in traditional forms."""
    result = set()
    for name in COMPOUND_SURNAMES:
        firsts = [name[0]] + list(variants.get(name[0], ()))
        seconds = [name[1]] + list(variants.get(name[1], ()))
        # Every mix of the forms: 于, 谷 and 干 are written so in traditional
        # surnames too (單于, 夾谷), while the variants also list 於, 穀, 幹.
        for first in firsts:
            for second in seconds:
                result.add(first + second)
    return sorted((n for n in result if all(gbk_encodable(c) for c in n)),
                  key=lambda n: (ord(n[0]), ord(n[1])))


def read_cldr(path):
    """(single readings {char: reading}, compound readings {pair: reading of the first})."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"<tRule>(.*)</tRule>", text, re.S)
    if not match:
        raise SystemExit("%s: no transform rules" % path)
    singles, compounds = {}, {}
    for line in match.group(1).splitlines():
        line = line.split("#", 1)[0].strip()
        m = COMPOUND_RULE.match(line)
        if m:
            compounds[m.group(1) + m.group(2)] = pinyin.toneless(m.group(3))
            continue
        m = SINGLE_RULE.match(line)
        if m:
            singles[m.group(1)] = pinyin.toneless(m.group(2))
    if not singles or not compounds:
        raise SystemExit("%s: no surname rules found" % path)
    return singles, compounds


def all_readings(unihan_dir):
    """Every toneless dictionary reading of each character, from all reading fields."""
    readings = {}
    path = os.path.join(unihan_dir, "Unihan_Readings.txt.bz2")
    with bz2.open(path, "rt", encoding="utf-8") as f:
        for line in f:
            if not line.startswith("U+"):
                continue
            code, field, value = line.rstrip("\n").split("\t", 2)
            if field not in pinyin.SOURCE_FIELDS:
                continue
            found = readings.setdefault(chr(int(code[2:], 16)), set())
            for item in value.split():
                if field == "kHanyuPinlu":
                    item = item.split("(", 1)[0]
                elif ":" in item:
                    item = item.split(":", 1)[1]
                for reading in item.split(","):
                    try:
                        found.add(pinyin.toneless(reading))
                    except ValueError:
                        pass
    return readings


def traditional_variants(unihan_dir):
    """{simplified: [traditional forms]}, keeping only the traditional forms whose
    one simplified form is that character (乾 is also its own simplified form,
    so it does not take the readings of 干)."""
    traditional, simplified = {}, {}
    path = os.path.join(unihan_dir, "Unihan_Variants.txt.bz2")
    with bz2.open(path, "rt", encoding="utf-8") as f:
        for line in f:
            if not line.startswith("U+"):
                continue
            code, field, value = line.rstrip("\n").split("\t", 2)
            if field in ("kTraditionalVariant", "kSimplifiedVariant"):
                target = traditional if field == "kTraditionalVariant" else simplified
                target[chr(int(code[2:], 16))] = [chr(int(v[2:].split("<")[0], 16)) for v in value.split()]
    return {char: [t for t in forms if t != char and simplified.get(t) == [char]]
            for char, forms in traditional.items()}


def build(singles, compounds, table, readings, variants):
    """({(first, second or ""): (first reading, second reading or "")},
    {single surname: reading}, the latter including traditional forms)."""

    def check(char, reading):
        if reading not in readings.get(char, ()):
            raise SystemExit("surname reading %r of %s (U+%04X) is not among its Unihan readings"
                             % (reading, char, ord(char)))

    def forms(char, reading):
        # The character and those of its traditional forms that have the reading.
        return [char] + [other for other in variants.get(char, ()) if reading in readings.get(other, ())]

    single_of = {}
    for char, reading in singles.items():
        check(char, reading)
        for form in forms(char, reading):
            single_of.setdefault(form, reading)
    entries = {}
    for char, reading in single_of.items():
        if char in table and table[char] != reading:
            entries[(char, "")] = (reading, "")
    for pair, reading in compounds.items():
        first, second = pair
        check(first, reading)
        second_reading = table.get(second)
        if second_reading is None:
            continue
        # The compound as written, and in traditional characters (both of them
        # traditional when the second character has a traditional form).
        seconds = forms(second, second_reading)
        pairs = [(first, second)] + [(form1, form2) for form1 in forms(first, reading)[1:]
                                     for form2 in (seconds[1:] or seconds)]
        for form1, form2 in pairs:
            default = single_of.get(form1, table.get(form1))
            if form1 in table and form2 in table and default != reading:
                entries[(form1, form2)] = (reading, table[form2])
    return entries, single_of


def gbk_encodable(char):
    try:
        char.encode("gbk")
        return True
    except UnicodeEncodeError:
        return False


def render(entries, table, single_of, compounds):
    out = []
    out.append("// Generated by tools/gen_surname_table.py from the surname readings of the")
    out.append("// Unicode CLDR transform Han-Latin-Names and the Unihan readings; do not edit.")
    singles = sum(1 for first, second in entries if not second)
    out.append("// %d single and %d compound surname readings; %d compound surnames."
               % (singles, len(entries) - singles, len(compounds)))
    out.append('#include "SurnameTable.h"')
    out.append("")
    out.append("namespace kt::pinyin {")
    out.append("")
    out.append("// Sorted by first character, then second (0 for a single surname).")
    out.append("const TSurnameReading kSurnames[] = {")
    for (first, second) in sorted(entries, key=lambda k: (ord(k[0]), ord(k[1]) if k[1] else 0)):
        reading1, reading2 = entries[(first, second)]
        name = first + second
        plain = single_of.get(first, table[first]) + table[second] if second else table[first]
        out.append("    {u'\\u%04x', u'\\u%04x', \"%s\", \"%s\"}, // %s %s (not %s)"
                   % (ord(first), ord(second) if second else 0, reading1, reading2, name,
                      reading1 + reading2, plain))
    out.append("};")
    out.append("")
    out.append("const int kSurnameCount = int(sizeof(kSurnames) / sizeof(kSurnames[0]));")
    out.append("")
    out.append("// The compound surnames of the Hundred Family Surnames, simplified and")
    out.append("// traditional; sorted by first character, then second.")
    out.append("const char16_t kCompoundSurnames[][2] = {")
    for name in compounds:
        out.append("    {u'\\u%04x', u'\\u%04x'}, // %s" % (ord(name[0]), ord(name[1]), name))
    out.append("};")
    out.append("")
    out.append("const int kCompoundSurnameCount = int(sizeof(kCompoundSurnames) / sizeof(kCompoundSurnames[0]));")
    out.append("")
    out.append("} // namespace kt::pinyin")
    out.append("")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--cldr", default=DEFAULT_CLDR)
    parser.add_argument("--unihan-dir", default=DEFAULT_UNIHAN_DIR)
    args = parser.parse_args()

    singles, compounds = read_cldr(args.cldr)
    table = pinyin.read_unihan(os.path.join(args.unihan_dir, "Unihan_Readings.txt.bz2"))
    # Only characters that the GBK-based keys can see.
    table = {c: r for c, r in table.items() if len(c) == 1 and ord(c) < 0x10000 and gbk_encodable(c)}
    variants = traditional_variants(args.unihan_dir)
    entries, single_of = build(singles, compounds, table, all_readings(args.unihan_dir), variants)
    text = render(entries, table, single_of, compound_forms(variants))
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    print("surname table: %d rules read (%d single, %d compound), %d entries written"
          % (len(singles) + len(compounds), len(singles), len(compounds), len(entries)))


if __name__ == "__main__":
    main()
