#!/usr/bin/env python3
"""The emulated machine's waits on a machine that has stopped for good (bootqemu/machine.py):
the boot code's real halts end a wait at once as a failure that names the stop and shows what
the machine printed; a machine that only waits (the setup's video menu, the BIOS under it) is
not taken for stopped; and the boot code's halt routines and final messages, as built, are
the ones the waits know.

usage: stops_cases.py --list | CASE --image F --mbloader F --setup-elf F --pm-elf F --workdir D
"""
import os
import struct
import sys
import time
import unittest

import elf32
from bootqemu import layout
from bootqemu.cases import main, work_file
from bootqemu.machine import (BOOT_FINAL_TEXTS, ENTRY_PROMPT, STOP_TIMEOUT, Machine,
                              MachineError, StillRunning, exit_status, is_halt_loop,
                              multiboot)
from bootqemu.report import parse_report


def symbol_code(path, name, size=None):
    """The bytes of symbol `name` in an ELF file (its own size, or `size` for a label)."""
    elf = elf32.read(path)
    for symbol, value, sym_size, _, _, index in elf.symbols:
        if symbol == name and index < len(elf.sections):
            section = elf.sections[index]
            start = section[4] + value - section[3]
            return elf.data[start:start + (size or sym_size)]
    raise AssertionError("%s: no symbol %s" % (path, name))


def has_halt_loop(code):
    return any(is_halt_loop(code, i + 1) for i, b in enumerate(code) if b == 0xf4)


class Stops(unittest.TestCase):
    def workdir(self, name):
        return os.path.join(self.args.workdir, name)

    def short_setup_image(self):
        """The image with setup_sects ending before the setup's signature: the setup shows its
        message on the screen and halts in halt_forever, with interrupts on."""
        with open(self.args.image, "rb") as f:
            image = bytearray(f.read())
        setup_sects, _ = layout.field("setup_sects")
        signature = image.rfind(struct.pack("<I", layout.constant("setup_signature")), 0,
                                (image[setup_sects] + 1) * 512)
        image[setup_sects] = signature // 512 - 1
        return work_file(self.args.workdir, "short-setup.img", image)

    def test_halt_routines(self):
        """Every final halt of the boot code, as built, is an endless halt loop that the waits
        recognise, and every final text of the boot code that the waits know is one the image
        holds; a processor halted where a firmware waits is not in such a loop."""
        halts = (
            # file, symbol, bytes of a label without a size
            (self.args.setup_elf, "halt_forever", None),
            (self.args.pm_elf, "efi_halt", 3),
            (self.args.pm_elf, "_Z14fatal_error_onRK11text_screenPKc", None),
        )
        for path, name, size in halts:
            with self.subTest(name):
                code = symbol_code(path, name, size)
                self.assertTrue(has_halt_loop(code), "%s: %s" % (name, code.hex()))
        waits = (
            ("sti; hlt; cli; cld: a wait for the next interrupt", "fbf4fafc"),
            ("hlt; ret", "f4c3"),
            ("a halt that jumps on, forwards", "f4eb02f4f4"),
            ("a loop that reads a port between its halts", "e460f4ebfb"),
        )
        for name, code in waits:
            with self.subTest(name):
                self.assertFalse(has_halt_loop(bytes.fromhex(code)), code)
        with open(self.args.image, "rb") as f:
            image = f.read()
        for text in BOOT_FINAL_TEXTS:
            with self.subTest(text):
                self.assertIn(text.encode(), image)

    def test_stopped_machine_ends_the_wait(self):
        """A machine that stopped ends wait_exit at once, with the stop named and what the
        machine printed; expect_stop keeps the wait going. A stop that goes unseen ends the
        test with its case: each case after it would wait out its limit as well."""
        loader, links = multiboot(self.args.mbloader, self.args.image)
        cases = (
            # name, machine arguments, the stop named, what the machine printed
            ("loader_refusal",
             loader + ["-append", "load=0x201000 align=0x1000 -- "],
             "halted with interrupts off", "Destination address inappropriately aligned"),
            ("setup_without_signature",
             ["-kernel", self.short_setup_image(), "-append", "earlyprintk=serial"],
             "endless halt loop", "No setup signature found..."),
            ("processor_refused",
             ["-kernel", self.args.image, "-append", "earlyprintk=serial", "-cpu", "486"],
             "Unable to boot - please use a kernel appropriate for your CPU.",
             "This kernel requires an i586 CPU"),
        )
        for name, args, stop, shown in cases:
            unseen = False
            with self.subTest(name):
                with Machine(args, workdir=self.workdir(name), links=links) as m:
                    with self.assertRaises(MachineError) as caught:
                        m.wait_exit(timeout=STOP_TIMEOUT)
                    said = str(caught.exception)
                    unseen = isinstance(caught.exception, StillRunning)
                    self.assertIn("machine stopped", said)
                    self.assertIn(stop, said)
                    self.assertIn(shown, said)
                    with self.assertRaises(MachineError) as caught:
                        m.wait_exit(timeout=3, expect_stop=True)
                    self.assertIn("still running", str(caught.exception))
            if unseen:
                self.fail("%s: the stop went unseen for %d s; the cases after it are not run"
                          % (name, STOP_TIMEOUT))

    def test_waiting_machine_is_not_stopped(self):
        """The setup's video menu waits at its entry prompt for a key, which the BIOS awaits
        halted with interrupts on: the processor is seen halted, yet no look finds the machine
        stopped, and after the key the boot goes on to the kernel."""
        with Machine(["-kernel", self.args.image, "-append", "earlyprintk=serial vga=ask"],
                     workdir=self.workdir("menu")) as m:
            m.open_video_menu()
            m.wait_serial_text(ENTRY_PROMPT)
            halted, reasons = 0, []
            while halted < 3 and len(reasons) < 40:
                halted += m.registers().get("HLT", 0)
                reasons.append(m.stop_reason())
                time.sleep(0.25)
            self.assertGreater(halted, 0, "never seen halted at the entry prompt")
            self.assertEqual(reasons, [None] * len(reasons))
            m.send_keys("\r")   # an empty entry: the current mode stays
            status, serial = m.wait_exit()
        self.assertEqual(parse_report(serial)["checks"], "pass")
        self.assertEqual(status, exit_status("checks_passed"))


def options(parser):
    parser.add_argument("--image", required=True)
    parser.add_argument("--mbloader", required=True)
    parser.add_argument("--setup-elf", required=True)
    parser.add_argument("--pm-elf", required=True)
    parser.add_argument("--workdir", required=True)


if __name__ == "__main__":
    sys.exit(main(Stops, options))
