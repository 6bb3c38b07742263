#!/usr/bin/env python3
"""The image booted as a raw disk under qemu-system-i386 (SeaBIOS): its boot-sector stub shows
that it wants a boot loader. The message is read from the text screen (VGA memory, through
QMP).

usage: raw_disk_cases.py --list | CASE --image F --workdir D
"""
import os
import sys
import unittest

from bootqemu.cases import main
from bootqemu.machine import Machine

LINES = ["Use a boot loader.", "Remove disk and press any key to reboot..."]
TIMEOUT = 240


def stub_message_shown(rows):
    """The stub's two lines, the second two rows below the first (the message's blank line)."""
    found = [i for i, r in enumerate(rows) if r == LINES[0]]
    return any(i + 2 < len(rows) and rows[i + 2] == LINES[1] for i in found)


class RawDisk(unittest.TestCase):
    def test_stub(self):
        """The boot sector of the image prints its message and waits for a key."""
        workdir = os.path.join(self.args.workdir, self._testMethodName)
        drive = "format=raw,file=%s,if=ide,snapshot=on" % self.args.image
        with Machine(["-vga", "std", "-drive", drive], memory="64", workdir=workdir,
                     nodefaults=True) as m:
            m.wait_screen(stub_message_shown, "the stub's message", TIMEOUT)


def options(parser):
    parser.add_argument("--image", required=True)
    parser.add_argument("--workdir", required=True)


if __name__ == "__main__":
    sys.exit(main(RawDisk, options))
