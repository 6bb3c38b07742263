#!/usr/bin/env python3
"""Emulated-machine tests of the UEFI road: 32-bit OVMF starts the image from a FAT directory
as an EFI application with load options (the machine: bootqemu/uefi.py); the stand-in kernel
reports the record it received on COM1.

usage: uefi_cases.py --list | CASE --image F --ovmf-code F --ovmf-vars F --workdir D
"""
import os
import sys
import zlib

from bootqemu import layout, uefi
from bootqemu.cases import main
from bootqemu.report import number, parse_report, setup_data_kinds, text

SETUP_PCI = 3   # setup_data kind of a PCI ROM copy
# What the firmware's shell reads specially in a command line, each in a word of its own named
# by the case: the kernel must get each as it stands.
SHELL_CASES = (
    # name, text
    ("percent", "a=%cwd%%"),
    ("hash", "b#c"),
    ("greater", 'd>e  "f > g"'),
    ("caret", "h^^i^|j^^^|k^#l"),
    ("quote", '"l  m"n'),
    ("non_ascii", "\u00e9\u20ac\U0001f600"),
    ("control", "t\tu\x01v\x1bw\x7fx"),
)


class Uefi(uefi.UefiCase):
    def test_pe_initrd_and_cmdline(self):
        """The firmware starts the image with load options: they become the command line, the
        "initrd=" file the RAM disk; the image is moved to 0x200000."""
        initrd = uefi.file_bytes(300001, 7)
        image = self.image_bytes()
        status, r, _ = self.boot({"bootimage.efi": image, "initrd.img": initrd},
                                 "bootimage.efi console=ttyS0 initrd=\\initrd.img quiet")
        self.assert_efi_boot(status, r)
        self.assertEqual(number(r, "type_of_loader"), 0x21)
        self.assertEqual(number(r, "vid_mode"), 0xffff)
        self.assertEqual(number(r, "root_flags"), 1)
        self.assertEqual(number(r, "setup_sects"), 0)
        self.assertEqual(number(r, "initrd_addr_max"), layout.Header(image).initrd_addr_max)
        # The shell passes its whole command line, program name included.
        self.assertEqual(text(r, "cmdline"),
                         "bootimage.efi console=ttyS0 initrd=\\initrd.img quiet")
        self.assertEqual(number(r, "ramdisk_size"), len(initrd))
        self.assertEqual(number(r, "initrd_crc32"), zlib.crc32(initrd))
        self.assertLessEqual(number(r, "ramdisk_image") + len(initrd), 0x7fffffff)
        # Moved: pref_address now holds where the firmware had put it.
        self.assertNotEqual(number(r, "pref_address"), 0x200000)
        self.assertEqual(number(r, "pref_address") % 0x200, 0)
        self.assertTrue(all(k == SETUP_PCI for k in setup_data_kinds(r)), r)

    def test_pe_two_initrds_chunked(self):
        """Two files, named with / and \\, land back to back; the larger than 1 MiB one is
        read in pieces."""
        a, b = uefi.file_bytes(2500001, 13), uefi.file_bytes(4097, 29)
        status, r, _ = self.boot({"bootimage.efi": self.image_bytes(), "a.img": a, "b.img": b},
                                 "bootimage.efi initrd=/a.img console=ttyS0 initrd=\\b.img")
        self.assert_efi_boot(status, r)
        self.assertEqual(number(r, "ramdisk_size"), len(a) + len(b))
        self.assertEqual(number(r, "initrd_crc32"), zlib.crc32(a + b))

    def test_cmdline_as_given(self):
        """The command line reaches the kernel as given (SHELL_CASES), whatever the shell reads
        specially in it; the work folder's path holds what qemu-system-i386 reads specially
        (a blank, a comma, a colon)."""
        line = " ".join("%s=%s" % case for case in SHELL_CASES)
        self.assertIsNone(uefi.shell_cannot_carry(line))
        workdir = os.path.join(self.args.workdir, self._testMethodName, "a b,c:d")
        with self.uefi_machine(workdir, {"bootimage.efi": self.image_bytes()},
                               "bootimage.efi " + line) as m:
            status, serial = m.wait_exit(uefi.TIMEOUT)
        r = parse_report(serial)
        self.assert_efi_boot(status, r)
        # The report shows the kernel's bytes, here as latin-1 characters.
        got = text(r, "cmdline").encode("latin-1").decode("utf-8", "replace")
        lost = [name for name, given in SHELL_CASES if "%s=%s" % (name, given) not in got]
        self.assertEqual((lost, got), ([], "bootimage.efi " + line))

    def test_pe_missing_initrd(self):
        """A file that is not there: the stub says which, and stops; no kernel runs."""
        workdir = os.path.join(self.args.workdir, self._testMethodName)
        with self.uefi_machine(workdir, {"bootimage.efi": self.image_bytes()},
                               "bootimage.efi initrd=\\nothere.img") as m:
            serial = m.wait_serial_text("Failed to open file: nothere.img\r\n", uefi.TIMEOUT)
            self.assertNotIn("report-begin", serial)


if __name__ == "__main__":
    sys.exit(main(Uefi, uefi.options))
