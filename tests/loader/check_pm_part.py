#!/usr/bin/env python3
"""Checks a linked protected-mode part against the layout the image and the start-up code
rely on: entry bytes, payload placement, padding for the CRC trailer, the zeroed area and the
extract offset rules.

usage: check_pm_part.py <nm> <part.elf> <part.bin> <payload.gz>
"""
import subprocess
import sys


def symbols(nm, elf):
    table = {}
    for line in subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    nm, elf, bin_path, payload_path = argv[1:]
    s = symbols(nm, elf)
    part = open(bin_path, "rb").read()
    payload = open(payload_path, "rb").read()
    failures = []

    def expect(cond, what):
        if not cond:
            failures.append(what)

    expect(part[0:8] == bytes([0xe9, 0x83, 0, 0, 0, 0x90, 0x90, 0x90]),
           "entry32 is not a near jump to 0x88 and three no-ops: %s" % part[0:8].hex())
    for name, offset in (("entry32", 0), ("pe_entry", 8), ("handover_entry", 0x44),
                         ("relocate_self", 0x88)):
        expect(s.get(name) == offset, "%s at %#x, not %#x" % (name, s.get(name, -1), offset))
    start, end = s["payload_start"], s["payload_end"]
    expect(part[start:end] == payload, "payload bytes differ from the payload file")
    expect(s["relocated_continue"] == end, "relocated_continue does not follow the payload")
    expect(len(part) + 4 == s["pm_file_end"], "file part %#x + trailer != pm_file_end %#x"
           % (len(part), s["pm_file_end"]))
    expect((len(part) + 4) % 16 == 0, "file part + trailer not a multiple of 16")
    expect(s["zeroed_start"] >= s["pm_file_end"] and s["zeroed_start"] % 4 == 0,
           "zeroed area must start at a dword at or after the file's end")
    expect(s["zeroed_end"] - s["zeroed_start"] >= 0x8000 + 0x1000, "zeroed area lacks heap and stack")
    extract = s["extract_offset"]
    expect(extract % 4096 == 0, "extract offset not a page multiple")
    expect(extract > s["payload_max_lead"] - start, "output could overtake the unread payload")
    expect(extract + end >= s["payload_isize"] + 4, "output could reach relocated_continue")
    for f in failures:
        print("check_pm_part: %s: %s" % (elf, f))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main(sys.argv)
