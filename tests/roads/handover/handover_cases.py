#!/usr/bin/env python3
"""Emulated-machine tests of the EFI hand-over road: 32-bit OVMF starts the stand-in hand-over
loader (standin/loaders/efi_handover), which loads the image and enters its 32-bit EFI
hand-over entry (the machine: bootqemu/uefi.py); the stand-in kernel reports the record it
received on COM1.

usage: handover_cases.py --list | CASE --handover F --image F --ovmf-code F --ovmf-vars F
                         --workdir D
"""
import re
import sys
import zlib

from bootqemu import uefi
from bootqemu.cases import main
from bootqemu.report import number, setup_data_kinds, text

SETUP_PCI = 3   # setup_data kind of a PCI ROM copy
LOADER_RECORDS = [0x100, 0x101]   # the kinds of the two records the loader hangs on


class Handover(uefi.UefiCase):
    def handover(self, options):
        initrd = uefi.file_bytes(123457, 3)
        with open(self.args.handover, "rb") as f:
            loader = f.read()
        files = {"bootimage.efi": self.image_bytes(), "handover.efi": loader,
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
        self.assertEqual(text(r, "cmdline"), "console=ttyS0 hello")
        self.assertEqual(number(r, "initrd_crc32"), zlib.crc32(initrd))
        # The loader's two records stay first; ROM copies may follow.
        kinds = setup_data_kinds(r)
        self.assertEqual(kinds[:2], LOADER_RECORDS, r)
        self.assertTrue(all(k == SETUP_PCI for k in kinds[2:]), r)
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


def options(parser):
    uefi.options(parser)
    parser.add_argument("--handover", required=True)


if __name__ == "__main__":
    sys.exit(main(Handover, options))
