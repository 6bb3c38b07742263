#!/usr/bin/env python3
"""Boots the real-mode video harness on QEMU's PC (SeaBIOS, standard VGA), answers the mode
menu through the emulated keyboard, and judges what the harness printed on COM1 (the harness
checks the screen contents itself).

usage: video_realmode_cases.py --list | CASE --disk F --workdir D
"""
import os
import sys
import unittest

from bootqemu.cases import main
from bootqemu.machine import ENTRY_PROMPT, MENU_PROMPT, Machine, qemu_path
from bootqemu.realmode import harness_failures


class VideoRealmode(unittest.TestCase):
    def test_menu(self):
        """The mode menu on the real BIOS: the list, a scan, and a mode chosen by number."""
        workdir = os.path.join(self.args.workdir, self._testMethodName)
        args = ["-machine", "pc", "-vga", "std",
                "-drive", "file=%s,format=raw,if=ide,snapshot=on" % qemu_path(self.args.disk)]
        with Machine(args, memory="32M", workdir=workdir) as m:
            m.wait_serial_text("Undefined video mode number: f08\r\n" + MENU_PROMPT)
            m.open_video_menu()
            m.wait_serial_text(ENTRY_PROMPT)
            m.send_keys("scan\r")
            serial = m.wait_serial_text("scan\r\n")
            # The list is shown again after the scan, then the entry is asked again.
            while serial[serial.index("scan\r\n"):].count(ENTRY_PROMPT) < 1:
                serial = m.wait_serial_text(ENTRY_PROMPT, timeout=600)
            m.send_keys("3\r")
            status, serial = m.wait_exit()
        print(serial)
        failed = harness_failures(status, serial)
        # The menu as listed on the real BIOS: the header and the VGA card's fourth row.
        if "Mode: Resolution:  Type: " not in serial or "3 F03   80x28      VGA   " not in serial:
            failed.append("the menu list is not on COM1 as expected")
        self.assertEqual(failed, [])


def options(parser):
    parser.add_argument("--disk", required=True)
    parser.add_argument("--workdir", required=True)


if __name__ == "__main__":
    sys.exit(main(VideoRealmode, options))
