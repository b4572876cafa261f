#!/usr/bin/python3
"""Reads a vCard file our writer made with an independent reader (Python's
vobject) and checks that every item of the expected contacts comes back.

    read_with_vobject.py <file.vcf> <file.expected>

The expected file is the reader test's listing ("#n" then "  Field: value"
lines; "\\n" stands for a line break). Exit 0 when every card parses and
every expected value is among the values vobject read from its card."""
import re
import sys

import vobject


def expected_contacts(path):
    contacts = []
    for line in open(path, encoding="utf-8"):
        if re.match(r"^#\d+$", line.strip()):
            contacts.append([])
        elif contacts and line.startswith("  ") and ": " in line:
            field, value = line.strip().split(": ", 1)
            contacts[-1].append((field, value.replace("\\n", "\n")))
    return contacts


def undated(text):
    # "1975-03-17" and "1975-3-17" are the same day.
    m = re.match(r"^(\d{4})-0?(\d{1,2})-0?(\d{1,2})$", text)
    return f"{m.group(1)}-{int(m.group(2))}-{int(m.group(3))}" if m else text


def values_of(card):
    out = set()
    for children in card.contents.values():
        for child in children:
            value = child.value
            if child.name == "N":
                out.add(value.family)
            elif child.name == "ADR":
                for part in (value.box, value.extended, value.street, value.city, value.region,
                             value.code, value.country):
                    if part:
                        out.add(part if isinstance(part, str) else " ".join(part))
            elif child.name == "ORG":
                out.update(value)
            elif child.name == "CATEGORIES":
                out.add("".join(f"[{tag}]" for tag in value))
            elif child.name == "X-WAB-GENDER":
                out.add({"1": "Female", "2": "Male"}.get(value, value))
            elif isinstance(value, str):
                out.add(undated(value))
    return out


def main():
    vcf, expected = sys.argv[1], sys.argv[2]
    cards = list(vobject.readComponents(open(vcf, encoding="utf-8").read()))
    contacts = expected_contacts(expected)
    if len(cards) != len(contacts):
        print(f"{len(cards)} cards read, {len(contacts)} expected")
        return 1
    missing = 0
    for number, (card, items) in enumerate(zip(cards, contacts), 1):
        read = values_of(card)
        for field, value in items:
            if undated(value) not in read:
                print(f"card {number}: {field} {value!r} not read back; vobject read {sorted(read)!r}")
                missing += 1
    print(f"{len(cards)} cards, {sum(map(len, contacts))} items, {missing} missing")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
