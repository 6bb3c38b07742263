"""The UEFI roads' machine and what every boot through the EFI stub shows: 32-bit OVMF (q35,
SMM, secure-boot capable code with a fresh copy of its variable store) starts programs from a
FAT directory through a startup.nsh; the stand-in kernel reports the record it received on COM1.

The variable store as shipped holds no platform key, so the firmware is in setup mode and
starts unsigned images: nothing is signed and no check of the firmware is turned off.
"""
import os
import shutil
import unittest

from bootqemu import layout
from bootqemu.machine import Machine, exit_status
from bootqemu.report import number, parse_report

TIMEOUT = 900   # OVMF under TCG on a busy machine; only a hung machine reaches it


def file_bytes(n, seed):
    return bytes(((i * seed) ^ (i >> 11)) & 0xff for i in range(n))


def options(parser):
    """The options every UEFI case script takes."""
    parser.add_argument("--image", required=True)
    parser.add_argument("--ovmf-code", required=True)
    parser.add_argument("--ovmf-vars", required=True)
    parser.add_argument("--workdir", required=True)


def ovmf_args(ovmf_code, ovmf_vars, workdir, command):
    """The machine arguments for OVMF that boots from the FAT directory workdir/fat: writes
    there a startup.nsh that runs `command` on FS0, and a fresh copy of the variable store
    to workdir/vars.fd."""
    fat = os.path.join(workdir, "fat")
    with open(os.path.join(fat, "startup.nsh"), "w", newline="") as f:
        f.write("fs0:\r\n%s\r\n" % command)
    vars_copy = os.path.join(workdir, "vars.fd")
    shutil.copyfile(ovmf_vars, vars_copy)
    return ["-machine", "q35,smm=on",
            "-global", "driver=cfi.pflash01,property=secure,value=on",
            "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + ovmf_code,
            "-drive", "if=pflash,format=raw,unit=1,file=" + vars_copy,
            "-drive", "format=raw,file=fat:rw:" + fat]


class UefiCase(unittest.TestCase):
    """Cases that boot OVMF; args as options() gives them."""

    def image_bytes(self):
        with open(self.args.image, "rb") as f:
            return f.read()

    def uefi_machine(self, workdir, files, command):
        """A Machine booting OVMF with a FAT directory holding `files` (name -> bytes) and a
        startup.nsh that runs `command` on FS0."""
        shutil.rmtree(workdir, ignore_errors=True)
        fat = os.path.join(workdir, "fat")
        os.makedirs(fat)
        for name, data in files.items():
            with open(os.path.join(fat, name), "wb") as f:
                f.write(data)
        return Machine(ovmf_args(self.args.ovmf_code, self.args.ovmf_vars, workdir, command),
                       workdir=workdir)

    def boot(self, files, command):
        """Boots and waits for the kernel's exit; returns (status, report, COM1 text)."""
        workdir = os.path.join(self.args.workdir, self._testMethodName)
        with self.uefi_machine(workdir, files, command) as m:
            status, serial = m.wait_exit(TIMEOUT)
        return status, parse_report(serial), serial

    def assert_efi_boot(self, status, r):
        """What every boot through the EFI stub shows: the kernel's checks passed, the loader
        entered through the boot GDT, the firmware facts recorded."""
        self.assertEqual(r["checks"], "pass", r)
        self.assertEqual(status, exit_status("checks_passed"))
        self.assertEqual(number(r, "entry_cs"), layout.constant("boot_code_selector"))
        for seg in ("ds", "es", "fs", "gs", "ss"):
            self.assertEqual(number(r, "entry_" + seg), layout.constant("boot_data_selector"),
                             seg)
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
        self.assertEqual(number(r, "video_type"), layout.constant("VIDEO_TYPE_EFI"))
        self.assertGreater(number(r, "fb_width"), 0)
        self.assertGreater(number(r, "fb_height"), 0)
        self.assertEqual(number(r, "fb_depth"), 32)
        self.assertNotEqual(number(r, "fb_base"), 0)
        self.assertEqual(number(r, "fb_size"), number(r, "fb_height") * number(r, "fb_line_bytes"))
        self.assertEqual(number(r, "fb_pages"), 1)
        self.assertEqual(number(r, "video_caps"), layout.constant("VIDEO_CAPS_GOP"))
