#!/usr/bin/env python3
"""Generates the pinyin tables of the name keys (src/store/generated/PinyinTable.cpp).

Source: the Unihan readings file that Debian's unicode-data package ships
(/usr/share/unicode/Unihan_Readings.txt.bz2). Every GBK double-byte code with
lead 0x81..0xFE and trail 0x40..0xFE is decoded with Python's 'gbk' codec; a
character with a Mandarin reading gets one toneless syllable, the most common
one:
  1. kMandarin, first value (the reading customary in mainland China);
  2. otherwise the most frequent kHanyuPinlu reading;
  3. otherwise the first reading of kTGHZ2013, kXHC1983, kHanyuPinyin.
A short list of fixed readings overrides the data (see FIXED_READINGS).

The output holds a syllable list (slot 0 empty, then the syllables in
alphabetical order, at most 6 lower-case letters, "v" for u-umlaut) and a
matrix of 16-bit slot numbers, 126 rows (lead 0x81..0xFE) by 191 columns
(trail 0x40..0xFE); 0 means "no reading".

Usage: gen_pinyin_table.py [--unihan FILE] OUTPUT.cpp
Only the standard library is needed; the output is byte-for-byte
reproducible from the same input file.
"""

import argparse
import bz2
import re
import sys
import unicodedata

DEFAULT_UNIHAN = "/usr/share/unicode/Unihan_Readings.txt.bz2"

LEAD_FIRST, LEAD_LAST = 0x81, 0xFE
TRAIL_FIRST, TRAIL_LAST = 0x40, 0xFE
ROWS = LEAD_LAST - LEAD_FIRST + 1      # 126
COLUMNS = TRAIL_LAST - TRAIL_FIRST + 1  # 191
MAX_SYLLABLE = 6

# Readings that the program relies on, whatever the source data prefers
# (surname and everyday readings of characters with several readings).
FIXED_READINGS = {
    "\u554a": "a",      # 啊
    "\u4e2d": "zhong",  # 中
    "\u5f20": "zhang",  # 张
    "\u957f": "zhang",  # 长
    "\u884c": "hang",   # 行
    "\u7eff": "lv",     # 绿
    "\u5973": "nv",     # 女
}

# GBK rows whose codes are handled by the key function itself, not the matrix.
SYMBOL_LEADS = (0xA2, 0xA3, 0xA6)

SOURCE_FIELDS = ("kMandarin", "kHanyuPinlu", "kTGHZ2013", "kXHC1983", "kHanyuPinyin")


def toneless(reading):
    """'lǜ' -> 'lv', 'zhōng' -> 'zhong', 'ê̄' -> 'e', 'ḿ' -> 'm'."""
    text = unicodedata.normalize("NFD", reading.strip().lower())
    text = text.replace("u\u0308", "v")
    text = "".join(c for c in text if not unicodedata.combining(c))
    if not re.fullmatch(r"[a-z]{1,%d}" % MAX_SYLLABLE, text):
        raise ValueError("unusable reading %r" % reading)
    return text


def first_reading(field, value):
    """The preferred reading of one Unihan field value (still with tones)."""
    if field == "kMandarin":
        return value.split()[0]
    if field == "kHanyuPinlu":
        # "a(392) ā(10)": the reading with the highest count.
        best, best_count = None, -1
        for item in value.split():
            m = re.fullmatch(r"(.+)\((\d+)\)", item)
            if m and int(m.group(2)) > best_count:
                best, best_count = m.group(1), int(m.group(2))
        return best
    # "482.140:zhōng 485.060:zhòng" or "10093.130:xī,lǔ"
    first = value.split()[0]
    return first.split(":", 1)[1].split(",")[0]


def read_unihan(path):
    fields = {}
    opener = bz2.open if path.endswith(".bz2") else open
    with opener(path, "rt", encoding="utf-8") as f:
        for line in f:
            if not line.startswith("U+"):
                continue
            code, field, value = line.rstrip("\n").split("\t", 2)
            if field in SOURCE_FIELDS:
                fields.setdefault(chr(int(code[2:], 16)), {})[field] = value
    readings = {}
    for char, values in fields.items():
        for field in SOURCE_FIELDS:
            if field in values:
                reading = first_reading(field, values[field])
                if reading:
                    readings[char] = toneless(reading)
                    break
    readings.update(FIXED_READINGS)
    return readings


def gbk_char(lead, trail):
    try:
        text = bytes((lead, trail)).decode("gbk")
    except UnicodeDecodeError:
        return None
    return text if len(text) == 1 else None


def build(readings):
    cells = {}
    for lead in range(LEAD_FIRST, LEAD_LAST + 1):
        if lead in SYMBOL_LEADS:
            continue
        for trail in range(TRAIL_FIRST, TRAIL_LAST + 1):
            char = gbk_char(lead, trail)
            if char is not None and char in readings:
                cells[(lead, trail)] = readings[char]
    syllables = sorted(set(cells.values()))
    slot = {s: i + 1 for i, s in enumerate(syllables)}
    matrix = [[0] * COLUMNS for _ in range(ROWS)]
    for (lead, trail), s in cells.items():
        matrix[lead - LEAD_FIRST][trail - TRAIL_FIRST] = slot[s]
    return syllables, matrix, len(cells)


def gb2312_missing(readings):
    missing = []
    for lead in range(0xB0, 0xF8):
        for trail in range(0xA1, 0xFF):
            if lead == 0xD7 and trail > 0xF9:
                continue  # the last row of level 1 ends at D7F9
            char = gbk_char(lead, trail)
            if char is None or char not in readings:
                missing.append("%02X%02X" % (lead, trail))
    return missing


def render(syllables, matrix, filled):
    out = []
    out.append("// Generated by tools/gen_pinyin_table.py from the Unihan readings; do not edit.")
    out.append("// %d syllables, %d characters with a reading." % (len(syllables), filled))
    out.append('#include "PinyinTable.h"')
    out.append("")
    out.append("namespace kt::pinyin {")
    out.append("")
    out.append("const int kSyllableCount = %d;" % (len(syllables) + 1))
    out.append("")
    out.append("const char kSyllables[][kMaxSyllable + 1] = {")
    names = ['""'] + ['"%s"' % s for s in syllables]
    for i in range(0, len(names), 10):
        out.append("    " + ", ".join(names[i:i + 10]) + ",")
    out.append("};")
    out.append("")
    out.append("const std::uint16_t kCharSlots[kLeadCount][kTrailCount] = {")
    for r, row in enumerate(matrix):
        out.append("    // lead %02X" % (r + LEAD_FIRST))
        out.append("    {")
        for i in range(0, COLUMNS, 16):
            out.append("        " + ",".join(str(v) for v in row[i:i + 16]) + ",")
        out.append("    },")
    out.append("};")
    out.append("")
    out.append("} // namespace kt::pinyin")
    out.append("")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--unihan", default=DEFAULT_UNIHAN)
    parser.add_argument("--report", action="store_true",
                        help="print the GB2312 codes without a reading")
    args = parser.parse_args()

    readings = read_unihan(args.unihan)
    syllables, matrix, filled = build(readings)
    if len(syllables) + 1 > 0xFFFF:
        sys.exit("too many syllables")
    missing = gb2312_missing(readings)
    text = render(syllables, matrix, filled)
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    print("pinyin table: %d syllables, %d characters, %d GB2312 characters without reading"
          % (len(syllables), filled, len(missing)))
    if args.report:
        for code in missing:
            print("  " + code)


if __name__ == "__main__":
    main()
