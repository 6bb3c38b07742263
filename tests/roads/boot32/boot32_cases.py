#!/usr/bin/env python3
"""Emulated-machine tests of the 32-bit road: the test boot loader (a multiboot program) loads
the image's protected-mode part where a case asks, builds the boot-parameter record and enters
the 32-bit entry; the stand-in kernel reports what it received on COM1.

usage: boot32_cases.py --list | CASE --mbloader F --image F --large-image F --workdir D
"""
import os
import sys
import unittest
import zlib

from bootqemu import layout
from bootqemu.cases import main, work_file
from bootqemu.machine import Machine, exit_status, multiboot
from bootqemu.report import number, parse_report

# Header fields a boot loader leaves as they stand in the image.
HDR_FIELDS = ("setup_sects", "syssize", "vid_mode", "boot_flag", "header", "version",
              "kernel_version", "heap_end_ptr", "initrd_addr_max", "relocatable_kernel",
              "min_alignment", "xloadflags", "cmdline_size", "payload_offset", "payload_length",
              "pref_address", "init_size", "handover_offset")
EFLAGS_MUST_BE_CLEAR = 0x200 | 0x400 | 0x100 | 0x4000 | 0x40000
EFLAGS_ARITH = 0x8d5
CALLER_SELECTOR = 0x20   # the data selector the test boot loader enters with


def kept_gaps_bytes():
    return sum(n for _, n in layout.kept_gaps())


def boot32(mbloader, image, options="", kernel_cmdline="", initrd=None, workdir=None,
           memory="256M"):
    """A Machine that starts the test boot loader with the image (and initrd) as modules."""
    args, links = multiboot(mbloader, *[image] + ([initrd] if initrd else []))
    append = options + " -- " + kernel_cmdline
    return Machine(args + ["-append", append], workdir=workdir, memory=memory, links=links)


class Boot32(unittest.TestCase):
    def boot(self, image=None, options="", kernel_cmdline="", initrd=None):
        workdir = os.path.join(self.args.workdir, self._testMethodName)
        with boot32(self.args.mbloader, image or self.args.image, options, kernel_cmdline,
                    initrd, workdir) as m:
            status, serial = m.wait_exit()
        report = parse_report(serial)
        return status, report

    def assert_kernel_content(self, status, report, load_address, image=None):
        """What every good boot shows: checks passed, the registers of the hand-over, the
        header as in the image."""
        image = image or self.args.image
        self.assertEqual(report["checks"], "pass", report)
        self.assertEqual(status, exit_status("checks_passed"))
        self.assertEqual(number(report, "load_address"), load_address)
        self.assertEqual(number(report, "entry_eax"), load_address)
        self.assertEqual(number(report, "entry_ebx"), 0)
        self.assertEqual(number(report, "entry_esi"), number(report, "mbloader_record"))
        self.assertEqual(number(report, "relocs_ok"), number(report, "relocs_checked"))
        self.assertGreater(number(report, "relocs_checked"), 0)
        self.assertEqual(number(report, "entry_eflags") & EFLAGS_MUST_BE_CLEAR, 0)
        self.assertEqual(number(report, "entry_eflags") & ~EFLAGS_ARITH, 0x2)
        self.assertEqual(number(report, "entry_cs"), layout.constant("boot_code_selector"))
        header = layout.Header(image)
        for name in HDR_FIELDS:
            self.assertEqual(number(report, name), header[name], name)
        self.assertEqual(number(report, "type_of_loader"), 0xff)
        self.assertGreater(number(report, "e820_entries"), 0)
        self.assertEqual(report["e820.0"].split(",")[0], "0x0")

    # ---- cases --------------------------------------------------------------------------
    def test_load_default(self):
        """Loaded at 0x100000 as a BIOS-era loader would: unpacked at 0x200000, delta 0."""
        status, r = self.boot(options="load=0x100000")
        self.assert_kernel_content(status, r, 0x200000)
        self.assertEqual(number(r, "code32_start"), 0x100000)
        for seg in ("ds", "es", "fs", "gs", "ss"):
            self.assertEqual(number(r, "entry_" + seg), layout.constant("boot_data_selector"),
                             seg)

    def test_load_16m(self):
        """Loaded at 0x1000000: unpacked there, every listed field moved by 0xe00000."""
        status, r = self.boot(options="load=0x1000000")
        self.assert_kernel_content(status, r, 0x1000000)

    def test_load_rounded_up(self):
        """A run address between alignment steps is rounded up to the next 2 MiB."""
        status, r = self.boot(options="load=0x1001000")
        self.assert_kernel_content(status, r, 0x1200000)

    def test_large_kernel(self):
        """Several MiB and 100,000 relocations, inflated nearly in place, at both ends."""
        for load, expect in ((0x100000, 0x200000), (0x1000000, 0x1000000)):
            with self.subTest(load=hex(load)):
                status, r = self.boot(image=self.args.large_image, options="load=%#x" % load)
                self.assert_kernel_content(status, r, expect, image=self.args.large_image)
                self.assertEqual(number(r, "relocs_bulk"), 100000)
                self.assertEqual(number(r, "bulk_blob_ok"), 1)

    def test_sentinel(self):
        """A record that brought the image's 0xff bytes along: the stale ranges arrive zero,
        the other gaps and the screen fields keep what the boot loader put there."""
        status, r = self.boot(options="sentinel")
        self.assert_kernel_content(status, r, 0x200000)
        self.assertEqual(number(r, "sentinel"), 0)
        self.assertEqual(number(r, "stale_nonzero"), 0)
        self.assertEqual(number(r, "kept_nonzero"), kept_gaps_bytes())
        self.assertEqual(number(r, "kbd_status"), 0)
        self.assertEqual(number(r, "ext_ramdisk_image"), 0)
        self.assertEqual(r["edid_info"], "00" * 128)
        self.assertEqual(number(r, "video_mode"), 3)
        self.assertEqual(number(r, "video_cols"), 80)
        self.assertEqual(number(r, "video_lines"), 25)

    def test_no_sentinel_keeps_bytes(self):
        """The same planted bytes with sentinel 0: nothing is cleared."""
        status, r = self.boot(options="plant")
        self.assert_kernel_content(status, r, 0x200000)
        stale_planted = sum(n for _, n in layout.stale_ranges()) - 2   # the sentinel pair stays 0
        self.assertEqual(number(r, "stale_nonzero"), stale_planted)
        self.assertEqual(number(r, "kept_nonzero"), kept_gaps_bytes())
        self.assertEqual(number(r, "kbd_status"), layout.constant("planted_byte"))

    def test_keep_segments(self):
        """KEEP_SEGMENTS: the caller's selector 0x20 survives in DS..SS; the caller's IF and
        DF are off at the kernel all the same."""
        status, r = self.boot(options="keep_segments load=0x1000000")
        self.assert_kernel_content(status, r, 0x1000000)
        self.assertTrue(number(r, "loadflags") & layout.constant("KEEP_SEGMENTS"))
        for seg in ("ds", "es", "fs", "gs", "ss"):
            self.assertEqual(number(r, "entry_" + seg), CALLER_SELECTOR, seg)

    def test_cmdline_and_initrd(self):
        """The command line arrives byte for byte, the initial RAM disk intact, from a folder
        whose name qemu-system-i386 would split a module list at (a comma, a blank)."""
        data = bytes((i * 7 + (i >> 9)) & 0xff for i in range(300001))
        initrd = work_file(os.path.join(self.args.workdir, "a b,c"), "initrd.bin", data)
        cmdline = "console=ttyS0,115200 root=/dev/ram0 quiet x=\"a b\" last"
        status, r = self.boot(options="load=0x1000000", kernel_cmdline=cmdline, initrd=initrd)
        self.assert_kernel_content(status, r, 0x1000000)
        self.assertEqual(r["cmdline"], cmdline)
        self.assertEqual(number(r, "ramdisk_size"), len(data))
        self.assertEqual(number(r, "initrd_crc32"), zlib.crc32(data))

    def test_long_cmdline(self):
        """A command line longer than the kernel's report prints, and past 16 KB, reaches the
        kernel whole (the test boot loader holds what one argument to QEMU can): the report
        gives its start, says it cut it and gives its full length."""
        cmdline = "".join("%05d " % i for i in range(3333)) + "last"   # 20,002 characters
        status, r = self.boot(options="load=0x1000000", kernel_cmdline=cmdline)
        self.assert_kernel_content(status, r, 0x1000000)
        self.assertEqual(r["cmdline"], cmdline[:len(r["cmdline"])])
        self.assertEqual(r.get("cmdline_truncated"), "1")
        self.assertEqual(number(r, "cmdline_length"), len(cmdline))

    def test_setup_data_chain(self):
        """The setup_data chain a boot loader hangs on the header reaches the kernel."""
        status, r = self.boot(options="setup_data")
        self.assert_kernel_content(status, r, 0x200000)
        self.assertEqual(r["setup_data.0"], "0x1,0x14")
        self.assertEqual(r["setup_data.1"], "0x100,0x5")
        self.assertNotIn("setup_data.2", r)

    def test_screen_line(self):
        """The kernel shows its verdict on the text screen, on the cursor row it was handed."""
        workdir = os.path.join(self.args.workdir, self._testMethodName)
        with boot32(self.args.mbloader, self.args.image, "", "standin_hold", None, workdir) as m:
            report = parse_report(m.wait_serial_text("report-end"))
            self.assertEqual(report["checks"], "pass")
            rows = m.text_screen()
            row = number(report, "cursor_row")
            self.assertTrue(rows[row].startswith("stand-in kernel: report sent, checks passed"),
                            "\n".join(rows))

    def test_misaligned_destination(self):
        """kernel_alignment 0x1000 and a run address an odd multiple of 4 KiB: the loader
        stops with its message on the text screen and the kernel never runs."""
        workdir = os.path.join(self.args.workdir, self._testMethodName)
        with boot32(self.args.mbloader, self.args.image, "load=0x201000 align=0x1000", "", None,
                    workdir) as m:
            rows = m.wait_screen_text("Destination address inappropriately aligned")
            self.assertTrue(any("System halted" in row for row in rows), rows)
            self.assertNotIn("report-begin", m.serial())

    def test_unusable_alignment(self):
        """kernel_alignment 0 or not a power of two: the loader stops with the alignment
        message before it moves anything; the memory between the minimum load address and
        the run address, where such a mask used to put the kernel, stays untouched."""
        for align in (0, 0x300000):
            with self.subTest(align=hex(align)):
                workdir = os.path.join(self.args.workdir, "%s_%x" % (self._testMethodName, align))
                with boot32(self.args.mbloader, self.args.image,
                            "load=0x1000000 align=%#x" % align, "", None, workdir) as m:
                    rows = m.wait_screen_text("Destination address inappropriately aligned")
                    self.assertTrue(any("System halted" in row for row in rows), rows)
                    below = m.read_memory(0x200000, 0x1000000 - 0x200000)
                    self.assertEqual(below.count(0), len(below), "written below the run address")
                    self.assertNotIn("report-begin", m.serial())

    def test_refused_destination_untouched(self):
        """A destination too large, and one whose rounding wraps at 4 GiB: the loader refuses
        it before it moves anything. The test boot loader plants a byte where the copy and its
        zeroed area would go (RAM here, 3 GiB of it); the refusal must leave every planted byte
        as it was."""
        init_size = layout.Header(self.args.image).init_size
        cases = (
            # Rounded up to 0x78000000, whose working area lies past the heap limit.
            ("too_large", 0x77e01000, 0x200000, 0x78000000, 0x78000000 + init_size),
            # 0x81000000 + 0x7fffffff wraps to 0x00ffffff: a start-up that moved anyway would
            # write low, in the memory from 1 MiB up to the test boot loader.
            ("wraps", 0x81000000, 0x80000000, 0x100000, 0x4000000),
        )
        planted = layout.constant("planted_byte")
        for name, load, align, start, end in cases:
            with self.subTest(name):
                workdir = os.path.join(self.args.workdir, "%s_%s" % (self._testMethodName, name))
                opts = "load=%#x align=%#x fill=%#x-%#x" % (load, align, start, end)
                with boot32(self.args.mbloader, self.args.image, opts, "", None, workdir,
                            memory="3G") as m:
                    rows = m.wait_screen_text("System halted")
                    self.assertTrue(any("Destination address too large" in r for r in rows),
                                    "\n".join(rows))
                    self.assertNotIn("report-begin", m.serial())
                    area = m.read_memory(start, end - start)
                    self.assertEqual(len(area), end - start)
                    if area.count(planted) != len(area):
                        first = len(area) - len(area.lstrip(bytes([planted])))
                        last = len(area.rstrip(bytes([planted]))) - 1
                        self.fail("written between %#x and %#x" % (start + first, start + last))

    def test_fill_refused(self):
        """A fill= range the test boot loader must not plant (beyond memory, over itself) or
        cannot read: it stops with its error before it loads the image."""
        for name, fill in (("beyond_memory", "0xff00000-0x10001000"),
                           ("into_the_loader", "0x3fff000-0x4001000"),
                           ("empty", "0x2000000-0x2000000"), ("no_end", "0x2000000")):
            with self.subTest(name):
                workdir = os.path.join(self.args.workdir, "%s_%s" % (self._testMethodName, name))
                with boot32(self.args.mbloader, self.args.image, "fill=" + fill, "", None,
                            workdir) as m:
                    status, serial = m.wait_exit()
                self.assertEqual(status, exit_status("loader_error"), serial)
                self.assertIn("mbloader: fill=", serial)
                self.assertNotIn("record=", serial)


def options(parser):
    parser.add_argument("--mbloader", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--large-image", required=True)
    parser.add_argument("--workdir", required=True)


if __name__ == "__main__":
    sys.exit(main(Boot32, options))
