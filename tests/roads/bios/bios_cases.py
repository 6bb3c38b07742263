#!/usr/bin/env python3
"""Emulated-machine tests of the BIOS road: SeaBIOS under qemu-system-i386, QEMU's own
boot-protocol loader (-kernel, -append, -initrd) enters the real-mode setup, which gathers the
machine facts, switches to protected mode and reaches the loader; the stand-in kernel reports
the record it received on COM1. The cases that stop in the setup read COM1 or the text screen.

usage: bios_cases.py --list | CASE --image F --workdir D
"""
import os
import struct
import sys
import unittest
import zlib

from bootqemu import layout
from bootqemu.cases import main, work_file
from bootqemu.machine import Machine, exit_status
from bootqemu.report import e820_rows, number, parse_report

QEMU_LOADER_TYPE = 0xb0          # what QEMU's loader writes into type_of_loader
EARLY_LINE = "early console in setup code\r\n"
CPU_REFUSED = "Unable to boot - please use a kernel appropriate for your CPU.\r\n"
NO_SIGNATURE = "No setup signature found..."


class BiosRoad(unittest.TestCase):
    def machine(self, cmdline, extra=(), image=None):
        workdir = os.path.join(self.args.workdir, self._testMethodName)
        args = ["-kernel", image or self.args.image, "-append", cmdline] + list(extra)
        return Machine(args, workdir=workdir)

    def boot(self, cmdline, extra=()):
        with self.machine(cmdline, extra) as m:
            status, serial = m.wait_exit()
        report = parse_report(serial)
        self.assertEqual(report["checks"], "pass", report)
        self.assertEqual(status, exit_status("checks_passed"))
        self.assertEqual(number(report, "relocs_ok"), number(report, "relocs_checked"))
        before = serial[:serial.index("report-begin")]
        return report, before

    def test_machine_facts(self):
        """A full boot: the record carries the memory map and sizes, the SpeedStep query, the
        system configuration table, the loader's fields and the screen; the protected-mode
        hand-over met the loader's entry conditions (its checks passed)."""
        data = bytes((i * 11 + (i >> 8)) & 0xff for i in range(200003))
        initrd = work_file(self.args.workdir, "initrd.bin", data)
        cmdline = "earlyprintk=serial,ttyS0,115200 debug root=/dev/ram0 last"
        r, before = self.boot(cmdline, ["-initrd", initrd])

        self.assertEqual(number(r, "type_of_loader"), QEMU_LOADER_TYPE)
        self.assertEqual(r["cmdline"], cmdline)
        self.assertTrue(0 < number(r, "cmd_line_ptr") < 0x100000)
        self.assertEqual(number(r, "ramdisk_size"), len(data))
        self.assertEqual(number(r, "initrd_crc32"), zlib.crc32(data))
        self.assertEqual(before, EARLY_LINE)

        rows = e820_rows(r)
        self.assertEqual(rows[0][0], 0)
        self.assertEqual(rows[0][2], 1)
        high = [row for row in rows if row[0] == 0x100000]
        self.assertEqual(len(high), 1, rows)
        self.assertEqual(high[0][2], 1)
        # E801h and the map describe the same memory above 1 MiB.
        self.assertEqual(number(r, "alt_mem_k") * 1024, high[0][1])
        self.assertTrue(0 < number(r, "extended_mem_kb") <= number(r, "alt_mem_k"))

        # SpeedStep: asked (the default processor is level 6), stored whatever carry said; a
        # BIOS without the service leaves EDX as it went in.
        ist = [int(v, 16) for v in r["ist_info"].split(",")]
        self.assertEqual(ist[3], 0x47534943)

        table = bytes.fromhex(r["sys_desc_table"])
        length = table[0] | table[1] << 8
        self.assertGreaterEqual(length, 8)
        copied = min(length, 16)
        self.assertNotEqual(table[2:copied], bytes(copied - 2))
        self.assertEqual(table[copied:], bytes(16 - copied))

        self.assertIn("kbd_status", r)
        self.assertEqual(number(r, "video_mode"), 3)
        self.assertEqual(number(r, "video_cols"), 80)
        self.assertEqual(number(r, "video_lines"), 25)
        self.assertEqual(number(r, "entry_cs"), layout.constant("boot_code_selector"))
        for seg in ("ds", "es", "fs", "gs", "ss"):
            self.assertEqual(number(r, "entry_" + seg), layout.constant("boot_data_selector"),
                             seg)

    def test_console_words(self):
        """The setup writes to the early serial port that "earlyprintk" or "console" names,
        and prints its early-console line only when "debug" is a word of the command line."""
        cases = (
            ("earlyprintk=serial debug", EARLY_LINE),
            ("earlyprintk=ttyS0 debug=1 nodebug", ""),
            ("console=uart8250,io,0x3f8,115200 debug", EARLY_LINE),
            ("console=ttyS0 debug", ""),          # not a form the setup reads
            ("debug", ""),                        # no serial port: the screen only
        )
        for cmdline, expected in cases:
            with self.subTest(cmdline=cmdline):
                r, before = self.boot(cmdline)
                self.assertEqual(r["cmdline"], cmdline)
                self.assertEqual(before, expected)

    def test_long_cmdline(self):
        """A command line longer than the kernel's report prints arrives whole (QEMU's loader
        passes it past the header's cmdline_size): the report prints its start, says it cut it
        and gives its full length, and its checks still pass."""
        cmdline = "".join("%05d " % i for i in range(1666)) + "last"   # 10,000 characters
        r, _ = self.boot(cmdline)
        shown = r["cmdline"]
        self.assertTrue(shown.startswith("00000 00001 "), shown[:40])
        self.assertLess(len(shown), len(cmdline))
        self.assertEqual(shown, cmdline[:len(shown)])
        self.assertEqual(r.get("cmdline_truncated"), "1")
        self.assertEqual(number(r, "cmdline_length"), len(cmdline))

    def test_cpu_too_old(self):
        """A 486 lacks what the setup requires: the refusal is printed and the machine stops
        before protected mode."""
        with self.machine("earlyprintk=serial", ["-cpu", "486"]) as m:
            serial = m.wait_serial_text(CPU_REFUSED)
            self.assertTrue(serial.endswith(CPU_REFUSED), serial)
            self.assertNotIn("report-begin", serial)

    def test_missing_signature(self):
        """A boot loader that loads fewer setup sectors than setup_sects says: the entry finds
        no signature, writes its message to the screen only (the serial port is not set up yet)
        and stops."""
        with open(self.args.image, "rb") as f:
            image = bytearray(f.read())
        setup_sects, _ = layout.field("setup_sects")
        real_mode_size = (image[setup_sects] + 1) * 512
        signature = image.rfind(struct.pack("<I", layout.constant("setup_signature")), 0,
                                real_mode_size)
        self.assertGreater(signature, layout.header_end())
        image[setup_sects] = signature // 512 - 1   # the loaded sectors end before the signature
        short = work_file(self.args.workdir, "short-setup.img", image)
        with self.machine("earlyprintk=serial debug", image=short) as m:
            rows = m.wait_screen_text(NO_SIGNATURE)
            self.assertEqual(m.serial(), "", rows)


def options(parser):
    parser.add_argument("--image", required=True)
    parser.add_argument("--workdir", required=True)


if __name__ == "__main__":
    sys.exit(main(BiosRoad, options))
