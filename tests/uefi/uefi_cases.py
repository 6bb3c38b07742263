#!/usr/bin/env python3
"""Emulated-machine tests of the UEFI roads: 32-bit OVMF (q35, SMM, secure-boot capable code
with a fresh copy of its variable store) starts the image from a FAT directory through a
startup.nsh, either as an EFI application with load options or through the stand-in hand-over
loader; the stand-in kernel reports the record it received on COM1.

The variable store as shipped holds no platform key, so the firmware is in setup mode and
starts unsigned images: nothing is signed and no check of the firmware is turned off.

usage: uefi_cases.py CASE --image F --handover F --ovmf-code F --ovmf-vars F --workdir D
"""
import argparse
import os
import re
import shutil
import sys
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from qemu_machine import EXIT_CHECKS_PASSED, Machine, number, parse_report  # noqa: E402

ARGS = None
TIMEOUT = 900   # OVMF under TCG on a busy machine; only a hung machine reaches it


def file_bytes(n, seed):
    return bytes(((i * seed) ^ (i >> 11)) & 0xff for i in range(n))


def uefi_machine(workdir, files, command):
    """A Machine booting OVMF with a FAT directory holding `files` (name -> bytes) and a
    startup.nsh that runs `command` on FS0."""
    shutil.rmtree(workdir, ignore_errors=True)
    fat = os.path.join(workdir, "fat")
    os.makedirs(fat)
    for name, data in files.items():
        with open(os.path.join(fat, name), "wb") as f:
            f.write(data)
    with open(os.path.join(fat, "startup.nsh"), "w", newline="") as f:
        f.write("fs0:\r\n%s\r\n" % command)
    vars_copy = os.path.join(workdir, "vars.fd")
    shutil.copyfile(ARGS.ovmf_vars, vars_copy)
    return Machine(["-machine", "q35,smm=on",
                    "-global", "driver=cfi.pflash01,property=secure,value=on",
                    "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + ARGS.ovmf_code,
                    "-drive", "if=pflash,format=raw,unit=1,file=" + vars_copy,
                    "-drive", "format=raw,file=fat:rw:" + fat],
                   workdir=workdir)


def report_text(report, key):
    """A text value of the report with its \\xNN escapes undone."""
    return re.sub(r"\\x([0-9a-f]{2})", lambda m: chr(int(m.group(1), 16)), report[key])


def image_bytes():
    with open(ARGS.image, "rb") as f:
        return f.read()


def header_field(image, offset, width):
    return int.from_bytes(image[offset:offset + width], "little")


class Uefi(unittest.TestCase):
    def boot(self, files, command):
        workdir = os.path.join(ARGS.workdir, self._testMethodName)
        with uefi_machine(workdir, files, command) as m:
            status, serial = m.wait_exit(TIMEOUT)
        return status, parse_report(serial), serial

    def assert_efi_boot(self, status, r):
        """What every boot through the EFI stub shows: the kernel's checks passed, the loader
        entered through the boot GDT, the firmware facts recorded."""
        self.assertEqual(r["checks"], "pass", r)
        self.assertEqual(status, EXIT_CHECKS_PASSED)
        self.assertEqual(number(r, "entry_cs"), 0x10)
        for seg in ("ds", "es", "fs", "gs", "ss"):
            self.assertEqual(number(r, "entry_" + seg), 0x18, seg)
        self.assertEqual(number(r, "entry_eflags") & 0x200, 0)   # interrupts off
        self.assertEqual(number(r, "relocs_ok"), number(r, "relocs_checked"))
        # The image ran at, or was moved to, its preferred address and unpacked there.
        self.assertEqual(number(r, "code32_start"), 0x200000)
        self.assertEqual(number(r, "load_address"), 0x200000)
        # efi_info and the E820 table from the firmware map.
        self.assertEqual(r["loader_tag"], "EL32")
        self.assertNotEqual(number(r, "system_table_lo"), 0)
        self.assertGreaterEqual(number(r, "descriptor_size"), 40)
        self.assertEqual(number(r, "map_bytes") % number(r, "descriptor_size"), 0)
        self.assertNotEqual(number(r, "map_address_lo"), 0)
        self.assertEqual(number(r, "alt_mem_k"), 0x8000)
        entries = number(r, "e820_entries")
        self.assertGreater(entries, 2)
        table = [tuple(int(v, 16) for v in r["e820.%d" % i].split(",")) for i in range(entries)]
        self.assertTrue(all(t in (1, 2, 3, 4, 5) for _, _, t in table), table)
        # The kernel's place is usable RAM in the table.
        self.assertTrue(any(t == 1 and a <= 0x200000 < a + n for a, n, t in table), table)
        # The frame buffer that OVMF's graphics output set up.
        self.assertEqual(number(r, "video_type"), 0x70)
        self.assertGreater(number(r, "fb_width"), 0)
        self.assertGreater(number(r, "fb_height"), 0)
        self.assertEqual(number(r, "fb_depth"), 32)
        self.assertNotEqual(number(r, "fb_base"), 0)
        self.assertEqual(number(r, "fb_size"), number(r, "fb_height") * number(r, "fb_line_bytes"))
        self.assertEqual(number(r, "fb_pages"), 1)
        self.assertEqual(number(r, "video_caps"), 1)

    def setup_kinds(self, r):
        kinds = []
        while "setup_data.%d" % len(kinds) in r:
            kinds.append(int(r["setup_data.%d" % len(kinds)].split(",")[0], 16))
        return kinds

    # ---- the PE road ----------------------------------------------------------------------
    def test_pe_initrd_and_cmdline(self):
        """The firmware starts the image with load options: they become the command line, the
        "initrd=" file the RAM disk; the image is moved to 0x200000."""
        initrd = file_bytes(300001, 7)
        image = image_bytes()
        status, r, _ = self.boot({"bootimage.efi": image, "initrd.img": initrd},
                                 "bootimage.efi console=ttyS0 initrd=\\initrd.img quiet")
        self.assert_efi_boot(status, r)
        self.assertEqual(number(r, "type_of_loader"), 0x21)
        self.assertEqual(number(r, "vid_mode"), 0xffff)
        self.assertEqual(number(r, "root_flags"), 1)
        self.assertEqual(number(r, "setup_sects"), 0)
        self.assertEqual(number(r, "initrd_addr_max"), header_field(image, 0x22c, 4))
        # The shell passes its whole command line, program name included.
        self.assertEqual(report_text(r, "cmdline"),
                         "bootimage.efi console=ttyS0 initrd=\\initrd.img quiet")
        self.assertEqual(number(r, "ramdisk_size"), len(initrd))
        self.assertEqual(number(r, "initrd_crc32"), zlib.crc32(initrd))
        self.assertLessEqual(number(r, "ramdisk_image") + len(initrd), 0x7fffffff)
        # Moved: pref_address now holds where the firmware had put it.
        self.assertNotEqual(number(r, "pref_address"), 0x200000)
        self.assertEqual(number(r, "pref_address") % 0x200, 0)
        self.assertTrue(all(k == 3 for k in self.setup_kinds(r)), r)

    def test_pe_two_initrds_chunked(self):
        """Two files, named with / and \\, land back to back; the larger than 1 MiB one is
        read in pieces."""
        a, b = file_bytes(2500001, 13), file_bytes(4097, 29)
        status, r, _ = self.boot({"bootimage.efi": image_bytes(), "a.img": a, "b.img": b},
                                 "bootimage.efi initrd=/a.img console=ttyS0 initrd=\\b.img")
        self.assert_efi_boot(status, r)
        self.assertEqual(number(r, "ramdisk_size"), len(a) + len(b))
        self.assertEqual(number(r, "initrd_crc32"), zlib.crc32(a + b))

    def test_pe_missing_initrd(self):
        """A file that is not there: the stub says which, and stops; no kernel runs."""
        workdir = os.path.join(ARGS.workdir, self._testMethodName)
        with uefi_machine(workdir, {"bootimage.efi": image_bytes()},
                          "bootimage.efi initrd=\\nothere.img") as m:
            serial = m.wait_serial_text("Failed to open file: nothere.img\r\n", TIMEOUT)
            self.assertNotIn("report-begin", serial)

    # ---- the hand-over road ---------------------------------------------------------------
    def handover(self, options):
        initrd = file_bytes(123457, 3)
        files = {"bootimage.efi": image_bytes(), "handover.efi": open(ARGS.handover, "rb").read(),
                 "initrd.img": initrd}
        status, r, serial = self.boot(
            files, "handover.efi initrd=\\initrd.img setup_data %s -- console=ttyS0 hello"
            % options)
        said = re.search(r"handover: record=0x([0-9A-Fa-f]+) code32_start=0x([0-9A-Fa-f]+)",
                         serial)
        self.assertIsNotNone(said, serial[-3000:])
        self.assert_efi_boot(status, r)
        self.assertEqual(number(r, "entry_esi"), int(said.group(1), 16))
        self.assertEqual(number(r, "type_of_loader"), 0xff)
        self.assertEqual(report_text(r, "cmdline"), "console=ttyS0 hello")
        self.assertEqual(number(r, "initrd_crc32"), zlib.crc32(initrd))
        # The loader's two records stay first; ROM copies (kind 3) may follow.
        kinds = self.setup_kinds(r)
        self.assertEqual(kinds[:2], [0x100, 0x101], r)
        self.assertTrue(all(k == 3 for k in kinds[2:]), r)
        return r, int(said.group(2), 16)

    def test_handover_in_place(self):
        """The loader put the part at pref_address: nothing moves, pref_address stays."""
        r, loaded_at = self.handover("")
        self.assertEqual(loaded_at, 0x200000)
        self.assertEqual(number(r, "pref_address"), 0x200000)

    def test_handover_moved(self):
        """The loader put the part elsewhere: the stub moves it to pref_address and records
        where it was."""
        r, loaded_at = self.handover("move")
        self.assertNotEqual(loaded_at, 0x200000)
        self.assertEqual(number(r, "pref_address"), loaded_at)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("case")
    ap.add_argument("--image", required=True)
    ap.add_argument("--handover", default="")
    ap.add_argument("--ovmf-code", required=True)
    ap.add_argument("--ovmf-vars", required=True)
    ap.add_argument("--workdir", required=True)
    ARGS = ap.parse_args()
    suite = unittest.TestSuite([Uefi("test_" + ARGS.case)])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
