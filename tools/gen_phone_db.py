#!/usr/bin/env python3
"""Generates the mobile number location database plugin/ktMobile_zh_CN.db.

Source: the offline geocoder and carrier data of Debian's python3-phonenumbers
(the data of the phone number library, mainland China, country code 86).
Every seven-digit mobile prefix 1300000..1999999 is given the area of its
longest geocoder prefix (simplified Chinese, e.g. "山东省济南市") and the
name of its carrier (Chinese where the data has it). Prefixes without an area
are left out; neighbouring prefixes with the same area and carrier are merged
into one range.

Table Mobilephone (ID, PhoneNumA, PhoneNumB, Area, Type): the ranges are
disjoint and inclusive. Two indexes keep the look-up of one prefix short:
(PhoneNumA, PhoneNumB) and the range width, so that the look-up can bound
its scan to the rows starting at most one range width below the prefix.

Usage:
  gen_phone_db.py OUTPUT.db          write the database (atomically)
  gen_phone_db.py --check DB         compare a database with the library's
                                     own geocoder and carrier look-up
No network access; only the standard library and phonenumbers are needed.
"""

import argparse
import os
import sqlite3
import sys
import time

try:
    import phonenumbers
    from phonenumbers import carrier, geocoder
    from phonenumbers.carrierdata import CARRIER_DATA
    from phonenumbers.geodata import GEOCODE_DATA
except ImportError:  # pragma: no cover
    sys.exit("gen_phone_db.py: the Python module 'phonenumbers' is missing "
             "(Debian package python3-phonenumbers)")

COUNTRY = "86"
FIRST_PREFIX, LAST_PREFIX = 1300000, 1999999
LANG = "zh"

SCHEMA = """
CREATE TABLE Mobilephone (
  ID INTEGER PRIMARY KEY,
  PhoneNumA INTEGER NOT NULL,
  PhoneNumB INTEGER NOT NULL,
  Area TEXT NOT NULL,
  Type TEXT NOT NULL
);
CREATE INDEX IX_Mobilephone_Range ON Mobilephone (PhoneNumA, PhoneNumB);
CREATE INDEX IX_Mobilephone_Width ON Mobilephone ((PhoneNumB - PhoneNumA));
"""


def country_table(data, lang):
    """Prefix (without the country code) -> text in lang, for mobile prefixes."""
    table = {}
    for key, names in data.items():
        if key.startswith(COUNTRY + "1") and names:
            text = names.get(lang) or names.get("en")
            if text:
                table[key[len(COUNTRY):]] = text
    return table


def longest(table, digits):
    for n in range(len(digits), 0, -1):
        text = table.get(digits[:n])
        if text is not None:
            return text
    return None


def ranges():
    areas = country_table(GEOCODE_DATA, LANG)
    carriers = country_table(CARRIER_DATA, LANG)
    rows = []
    for prefix in range(FIRST_PREFIX, LAST_PREFIX + 1):
        digits = str(prefix)
        area = longest(areas, digits)
        if area is None:
            continue
        value = (area, longest(carriers, digits) or "")
        if rows and rows[-1][1] == prefix - 1 and rows[-1][2] == value:
            rows[-1][1] = prefix
        else:
            rows.append([prefix, prefix, value])
    return rows


def write(path):
    started = time.monotonic()
    rows = ranges()
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    temp = path + ".tmp"
    if os.path.exists(temp):
        os.remove(temp)
    db = sqlite3.connect(temp)
    try:
        db.execute("PRAGMA journal_mode=OFF")
        db.execute("PRAGMA page_size=4096")
        db.executescript(SCHEMA)
        db.executemany(
            "INSERT INTO Mobilephone (PhoneNumA, PhoneNumB, Area, Type) VALUES (?, ?, ?, ?)",
            ((a, b, area, kind) for a, b, (area, kind) in rows))
        db.commit()
        db.execute("VACUUM")
    finally:
        db.close()
    os.replace(temp, path)
    print("phone database: %d ranges, %d prefixes, %.1f s"
          % (len(rows), sum(b - a + 1 for a, b, _ in rows), time.monotonic() - started))


def check(path, step):
    """Compares every step-th prefix (and the ends of every 7th range) with the
    library's public look-up of a full number of that prefix."""
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    rows = db.execute("SELECT PhoneNumA, PhoneNumB, Area, Type FROM Mobilephone ORDER BY PhoneNumA").fetchall()
    db.close()
    errors = []
    if not rows:
        errors.append("no rows")
    for (a1, b1, _, _), (a2, _, _, _) in zip(rows, rows[1:]):
        if not a1 <= b1 < a2:
            errors.append("ranges overlap or are out of order: %d-%d, %d" % (a1, b1, a2))

    def expect(prefix):
        number = phonenumbers.parse("+%s%d0000" % (COUNTRY, prefix))
        area = geocoder.description_for_number(number, LANG)
        country = geocoder.country_name_for_number(number, LANG)
        if area == country:
            area = ""  # only the country: no area of its own
        return area, carrier.name_for_number(number, LANG)

    starts = [r[0] for r in rows]
    import bisect

    def found(prefix):
        i = bisect.bisect_right(starts, prefix) - 1
        if i >= 0 and rows[i][0] <= prefix <= rows[i][1]:
            return rows[i][2], rows[i][3]
        return None

    probes = set(range(FIRST_PREFIX, LAST_PREFIX + 1, step))
    for a, b, _, _ in rows[::7]:
        probes.update((a, b))
    checked = 0
    for prefix in sorted(probes):
        want_area, want_type = expect(prefix)
        got = found(prefix)
        checked += 1
        if got is None:
            if want_area:
                errors.append("%d: missing, library gives %s" % (prefix, want_area))
            continue
        if got[0] != want_area:
            errors.append("%d: area %s, library gives %s" % (prefix, got[0], want_area))
        if want_type and got[1] != want_type:
            errors.append("%d: type %s, library gives %s" % (prefix, got[1], want_type))
    for e in errors[:20]:
        print(e)
    print("phone database check: %d ranges, %d prefixes compared, %d differences"
          % (len(rows), checked, len(errors)))
    return 1 if errors else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("database")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--step", type=int, default=499)
    args = parser.parse_args()
    if args.check:
        sys.exit(check(args.database, args.step))
    write(args.database)


if __name__ == "__main__":
    main()
