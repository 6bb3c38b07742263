#!/usr/bin/env python3
"""The setup's runtime on a real BIOS: SeaBIOS boots the real-mode test disk (the test boot
sector, then the harness linked with the setup's 16-bit objects; tests/support/realmode), the
harness runs its checks, prints them on COM1 and leaves the emulator with the status for
checks passed or failed.

usage: realmode_cases.py --list | CASE --disk F --workdir D
"""
import os
import sys
import unittest

from bootqemu.cases import main
from bootqemu.machine import Machine, qemu_path
from bootqemu.realmode import harness_failures

TIMEOUT = 540


class Realmode(unittest.TestCase):
    def test_harness(self):
        """The harness's checks of the BIOS call layer, console and machine facts."""
        workdir = os.path.join(self.args.workdir, self._testMethodName)
        drive = "file=%s,format=raw,if=ide,snapshot=on" % qemu_path(self.args.disk)
        with Machine(["-machine", "pc", "-vga", "std", "-drive", drive], memory="32",
                     workdir=workdir, nodefaults=True) as m:
            status, serial = m.wait_exit(TIMEOUT)
        print(serial)
        failed = harness_failures(status, serial)
        self.assertEqual(failed, [])


def options(parser):
    parser.add_argument("--disk", required=True)
    parser.add_argument("--workdir", required=True)


if __name__ == "__main__":
    sys.exit(main(Realmode, options))
