#!/usr/bin/env python3
"""The image booted as a raw disk under qemu-system-i386 (SeaBIOS): its boot-sector stub shows
that it wants a boot loader. The message is read from the text screen (VGA memory, through
QMP).

usage: raw_disk_cases.py --list | CASE --image F --workdir D
"""
import os
import shutil
import sys
import tempfile
import unittest

from bootqemu.cases import main
from bootqemu.machine import Machine, qemu_path

LINES = ["Use a boot loader.", "Remove disk and press any key to reboot..."]
TIMEOUT = 240
# A folder name that qemu-system-i386 reads specially inside an option (a comma, a colon) or in
# a socket's path (its length), with blanks and non-ASCII letters.
AWKWARD = "a b,c:d é " + "x" * 110


def stub_message_shown(rows):
    """The stub's two lines, the second two rows below the first (the message's blank line)."""
    found = [i for i, r in enumerate(rows) if r == LINES[0]]
    return any(i + 2 < len(rows) and rows[i + 2] == LINES[1] for i in found)


class RawDisk(unittest.TestCase):
    def test_stub(self):
        """The boot sector of the image prints its message and waits for a key. The disk, COM1's
        file and TMPDIR (where the emulator's folder and its QMP socket go) lie in a folder
        whose path qemu-system-i386 reads specially (AWKWARD)."""
        workdir = os.path.join(self.args.workdir, self._testMethodName, AWKWARD)
        shutil.rmtree(os.path.dirname(workdir), ignore_errors=True)
        os.makedirs(os.path.join(workdir, "tmp"))
        disk = os.path.join(workdir, "disk.img")
        shutil.copyfile(self.args.image, disk)
        drive = "format=raw,file=%s,if=ide,snapshot=on" % qemu_path(disk)
        kept, tempfile.tempdir = tempfile.tempdir, os.path.join(workdir, "tmp")
        try:
            with Machine(["-vga", "std", "-drive", drive], memory="64", workdir=workdir,
                         nodefaults=True) as m:
                m.wait_screen(stub_message_shown, "the stub's message", TIMEOUT)
        finally:
            tempfile.tempdir = kept
        self.assertEqual(os.listdir(os.path.join(workdir, "tmp")), [])


def options(parser):
    parser.add_argument("--image", required=True)
    parser.add_argument("--workdir", required=True)


if __name__ == "__main__":
    sys.exit(main(RawDisk, options))
