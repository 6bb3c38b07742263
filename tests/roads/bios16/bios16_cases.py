#!/usr/bin/env python3
"""Emulated-machine tests of the real-mode entry through our 16-bit test boot loader: SeaBIOS
boots a raw disk (loader, options block, image; see make_disk.py), the loader loads the image
as the options say and enters the setup with a stack of its choosing; the stand-in kernel
reports the record on COM1. The loader's own "bios16:" lines (and the hook's) come first.

usage: bios16_cases.py --list | CASE --loader F --make-disk F --image F --workdir D [--setup-elf F]
"""
import importlib.util
import os
import re
import struct
import sys
import unittest

import elf32
from bootqemu import layout
from bootqemu.cases import main
from bootqemu.machine import ENTRY_PROMPT, Machine, MachineError, exit_status, qemu_path
from bootqemu.report import number, parse_report

make_disk = None   # standin/loaders/bios16/make_disk.py, loaded from --make-disk
EARLY_LINE = "early console in setup code"
ANCIENT = "WARNING: Ancient bootloader, some functionality may be limited!"
NO_SIGNATURE = "No setup signature found..."
A20_CLOSED = "bios16: a20 closed"
HOOK_LINE = re.compile(r"bios16: hook cs=(\w+) ip=(\w+) ss=(\w+) sp=(\w+) ds=(\w+) if=(\d)")
ENTER_LINE = re.compile(r"bios16: enter .* realmode_swtch=(\w+)")


def load_module(name, path):
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def elf_symbols(path):
    """The symbol table of an ELF32 little-endian file: name -> (value, size, type), type as
    in st_info's low nibble (1 object, 2 function, 0 none)."""
    try:
        symbols = elf32.read(path).symbols
    except ValueError as e:
        raise MachineError(str(e))
    return {name: (value, size, kind) for name, value, size, kind, _, _ in symbols if name}


class Bios16(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        global make_disk
        make_disk = load_module("make_disk", cls.args.make_disk)

    def setUp(self):
        self.header = layout.Header(self.args.image)

    def setup_data_end(self):
        """The end of the setup's zeroed data: the image's own heap_end_ptr."""
        return self.header.heap_end_ptr

    def run_disk(self, name, watch=None, **options):
        """Boots a disk made with options; returns (status, COM1 text). watch: as for
        Machine.wait_exit."""
        workdir = os.path.join(self.args.workdir, self._testMethodName, name)
        os.makedirs(workdir, exist_ok=True)
        disk = os.path.join(workdir, "disk.img")
        make_disk.build_disk(self.args.loader, self.args.image, disk, **options)
        with Machine(["-drive", "format=raw,file=" + qemu_path(disk)], workdir=workdir) as m:
            return m.wait_exit(watch=watch)

    def boot(self, name, watch=None, **options):
        """A boot that must reach the kernel with its checks passed. Returns the report, what
        was printed before it, and the hook's line (a dict) when the hook ran."""
        options.setdefault("type_of_loader", 0x51)
        status, serial = self.run_disk(name, watch, **options)
        report = parse_report(serial)
        self.assertEqual(report["checks"], "pass", report)
        self.assertEqual(status, exit_status("checks_passed"))
        self.assertEqual(number(report, "entry_cs"), layout.constant("boot_code_selector"))
        # The loader-set type_of_loader is the one the kernel sees.
        self.assertEqual(number(report, "type_of_loader"), options["type_of_loader"])
        before = serial[:serial.index("report-begin")]
        hooks = HOOK_LINE.findall(before)
        self.assertLessEqual(len(hooks), 1, before)
        hook = None
        if hooks:
            hook = dict(zip(("cs", "ip", "ss", "sp", "ds", "if"),
                            (int(v, 16) for v in hooks[0])))
        return report, before, hook

    def test_stack(self):
        """The setup's stack by the entry rule: with SS != DS at heap_end_ptr + 0x200 (a carry
        past 16 bits gives 0xFFFC) or, without CAN_USE_HEAP, 512 bytes above its data; with
        SS = DS the loader's SP stays (0 gives 0xFFFC). The hook, far-called just before the
        switch, sees SS = the setup's segment and SP in the 512 bytes below that top, always
        the same distance below it (the setup's call path to the hook does not change), so
        the top itself, rounded down to a multiple of 4, is checked exactly."""
        data_end = self.setup_data_end()
        cases = (
            # name, options, stack top
            ("ss_ne_ds_no_heap", dict(segment=0x9000), data_end + 0x200),
            ("ss_ne_ds_heap", dict(segment=0x9000, heap_end_ptr=0xEC00), 0xEE00),
            ("ss_ne_ds_heap_carry", dict(segment=0x1000, heap_end_ptr=0xFE00,
                                         cmdline_linear=0x90000), 0xFFFC),
            ("ss_eq_ds_no_heap", dict(segment=0x9000, ss_equals_ds=True, entry_sp=0xF000),
             0xF000),
            ("ss_eq_ds_sp0_heap", dict(segment=0x1000, ss_equals_ds=True, entry_sp=0,
                                       heap_end_ptr=0xEC00, cmdline_linear=0x90000), 0xFFFC),
            ("ss_eq_ds_sp_unaligned", dict(segment=0x9000, ss_equals_ds=True, entry_sp=0xEFFE),
             0xEFFC),
        )
        depths = {}
        for name, options, top in cases:
            with self.subTest(name):
                cmdline = "earlyprintk=serial,ttyS0,115200 stack=" + name
                r, before, hook = self.boot(name, cmdline=cmdline, hook=True, **options)
                heap = "heap_end_ptr" in options
                self.assertIsNotNone(hook, before)
                self.assertEqual(hook["ss"], options["segment"])
                self.assertEqual(hook["ds"], options["segment"])
                self.assertTrue(top - 0x200 < hook["sp"] <= top,
                                "hook sp 0x%x, stack top 0x%x" % (hook["sp"], top))
                self.assertEqual(ANCIENT in before, not heap, before)
                self.assertEqual(bool(number(r, "loadflags") & layout.constant("CAN_USE_HEAP")),
                                 heap)
                if heap:
                    self.assertEqual(number(r, "heap_end_ptr"), options["heap_end_ptr"])
                self.assertEqual(r["cmdline"], cmdline)
                depths[name] = top - hook["sp"]
        self.assertEqual(len(set(depths.values())), 1, depths)

    def test_menu_stack(self):
        """The deepest paths the setup knows, its video menu (fmt_print of every row on top of
        the BIOS teletype) and the BIOS card's scan (a mode set for every BIOS mode), keep the
        stack inside the room the setup keeps for it. The loader fills the setup's memory behind
        its sectors with a pattern; after the list is shown (ENTER at the prompt) and again
        after a "scan", the setup's segment is dumped while the setup waits at the entry prompt.
        The stack's depth is the distance from its top to the lowest byte no longer holding the
        pattern: exact with a heap (unused heap lies below the stack's room), a lower bound
        without one (the zeroed data lie below). It may not exceed the depth the build computed
        from the setup's call graph for its link check. And the bytes of the zeroed data that
        belong to no static object must still be 0: a stack that ran past its room into the
        data leaves residue there first. Without a heap (SS != DS) the room is the 512 bytes
        above the setup's data; with one, the 512 bytes below the stack pointer that the heap's
        end keeps free."""
        self.assertIsNotNone(self.args.setup_elf, "the case needs --setup-elf")
        syms = elf_symbols(self.args.setup_elf)
        data_end = self.setup_data_end()
        self.assertEqual(syms["setup_zeroed_end"][0], data_end)
        zeroed_start = syms["setup_zeroed_start"][0]
        deepest = syms["setup_stack_deepest"][0]
        room = syms["setup_stack_size"][0]
        self.assertLessEqual(deepest, room)
        statics = sorted((v, v + n) for v, n, kind in syms.values()
                         if kind == 1 and zeroed_start <= v < data_end)
        self.assertTrue(statics)
        cases = (
            # name, options, stack top
            ("no_heap", dict(segment=0x9000), data_end + 0x200),
            ("heap", dict(segment=0x9000, heap_end_ptr=0xEC00), 0xEE00),
        )
        for name, options, top in cases:
            with self.subTest(name):
                workdir = os.path.join(self.args.workdir, name)
                os.makedirs(workdir, exist_ok=True)
                disk = os.path.join(workdir, "disk.img")
                make_disk.build_disk(self.args.loader, self.args.image, disk, fill=True,
                                     vid_mode=0xFFFD,
                                     cmdline="earlyprintk=serial,ttyS0,115200 menu=" + name,
                                     type_of_loader=0x51, **options)
                dumps = []
                drive = "format=raw,file=" + qemu_path(disk)
                with Machine(["-drive", drive], workdir=workdir) as m:
                    m.open_video_menu()
                    for step, keys in (("list", ""), ("scan", "scan\r")):
                        m.send_keys(keys)
                        m.wait_serial_count(ENTRY_PROMPT, len(dumps) + 1)
                        path = os.path.join(workdir, "segment-%s.bin" % step)
                        m.qmp_command("pmemsave", val=options["segment"] * 16, size=0x10000,
                                      filename=path)
                        with open(path, "rb") as f:
                            dumps.append((step, f.read()))
                    m.send_keys("\r")  # an empty entry: the current mode stays
                    status, serial = m.wait_exit()
                report = parse_report(serial)
                self.assertEqual(report["checks"], "pass", report)
                self.assertEqual(status, exit_status("checks_passed"))
                self.assertEqual(number(report, "vid_mode"), 0x0F04)
                for step, mem in dumps:
                    low = next(a for a in range(max(data_end, top - 0x1000), top)
                               if mem[a] != make_disk.FILL_BYTE)
                    print("%s/%s: stack %d bytes deep (computed %d, room %d)"
                          % (name, step, top - low, deepest, room))
                    self.assertLessEqual(top - low, deepest,
                                         "%s: the stack went deeper than the build computed" % step)
                    at = zeroed_start
                    for start, end in statics + [(data_end, data_end)]:
                        residue = [a for a in range(at, start) if mem[a]]
                        if residue:
                            self.fail("%s: %d nonzero bytes outside every static object, from"
                                      " 0x%x" % (step, len(residue), residue[0]))
                        at = max(at, end)

    def test_old_cmdline(self):
        """Old command-line protocol (cmd_line_ptr 0, magic 0xA33F at 0x20, offset at 0x22):
        an offset below setup_move_size lies in the setup's segment, one at or above it in
        segment 0x9000; the kernel gets cmd_line_ptr = segment x 16 + offset and the text, and
        the setup reads its words there ("debug" prints the early line). Without any command
        line, cmd_line_ptr stays 0 and "debug" counts as absent."""
        move_size = self.header.setup_move_size
        self.assertEqual(move_size, 0x8000)
        cases = (
            # name, options, expected cmd_line_ptr
            ("seg9000_low", dict(segment=0x9000, old_offset=0x100), 0x90100),
            ("seg1000_low", dict(segment=0x1000, old_offset=0x100), 0x10100),
            ("seg1000_high", dict(segment=0x1000, old_offset=0x9000), 0x99000),
            ("seg9000_high", dict(segment=0x9000, old_offset=0x9000), 0x99000),
            ("seg1000_at_move_size", dict(segment=0x1000, old_offset=0x8000), 0x98000),
        )
        for name, options, ptr in cases:
            with self.subTest(name):
                cmdline = "earlyprintk=serial debug old=" + name
                r, before, _ = self.boot(name, protocol="old", cmdline=cmdline,
                                         heap_end_ptr=0x7000, **options)
                self.assertEqual(number(r, "cmd_line_ptr"), ptr)
                self.assertEqual(r["cmdline"], cmdline)
                self.assertIn(EARLY_LINE, before)
        with self.subTest("none"):
            r, before, _ = self.boot("none", protocol="none", cmdline="earlyprintk=serial debug")
            self.assertEqual(number(r, "cmd_line_ptr"), 0)
            self.assertNotIn("cmdline", r)
            self.assertNotIn(EARLY_LINE, before)

    def test_vid_mode(self):
        """vid_mode from the loader reaches the video step: the mode is set and vid_mode holds
        the number as requested."""
        cases = (
            # vid_mode, columns, lines
            (0xFFFF, 80, 25),   # mode_normal
            (0xFFFE, 80, 50),   # mode_extended: the 8-point font
            (0x0F01, 80, 50),   # a VGA card mode id
            (0x0F04, 80, 25),   # mode_current
        )
        for vid_mode, cols, lines in cases:
            with self.subTest(vid_mode=hex(vid_mode)):
                r, _, _ = self.boot("mode_%04x" % vid_mode, vid_mode=vid_mode,
                                    heap_end_ptr=0xEC00, cmdline="quiet")
                self.assertEqual(number(r, "vid_mode"), vid_mode)
                self.assertEqual(number(r, "video_cols"), cols)
                self.assertEqual(number(r, "video_lines"), lines)
                self.assertEqual(number(r, "video_mode"), 3)

    def test_hook(self):
        """realmode_swtch: the setup far-calls the loader's hook once, from its own segment,
        with interrupts still enabled (the setup enabled them at its entry, the loader entered
        with them off, and the setup leaves masking them to the hook); the boot then goes on.
        Without the hook, realmode_swtch is 0 and nothing calls it."""
        for use_hook in (True, False):
            with self.subTest(hook=use_hook):
                r, before, hook = self.boot("hook_%d" % use_hook, hook=use_hook,
                                            heap_end_ptr=0xEC00, ss_equals_ds=True,
                                            cmdline="earlyprintk=serial")
                entered = ENTER_LINE.search(before)
                self.assertIsNotNone(entered, before)
                swtch = int(entered.group(1), 16)
                self.assertEqual(number(r, "realmode_swtch"), swtch)
                if not use_hook:
                    self.assertEqual(swtch, 0)
                    self.assertIsNone(hook)
                    continue
                self.assertNotEqual(swtch, 0)
                self.assertIsNotNone(hook, before)
                self.assertEqual(hook["cs"], 0x9000)
                self.assertEqual(hook["if"], 1)

    def test_a20_closed(self):
        """A loader that enters with A20 closed (port 0x92 bit 1 cleared, and proved closed by
        the wrap of 0x100200 onto 0x200): the setup opens the gate before its switch and the
        boot goes on. The protected-mode part at 1 MiB and the kernel above it run only with
        the gate open. A setup that left it closed would jump to 1 MiB and land at 0, its
        alias, and the processor would run on through memory in protected mode for ever,
        neither faulting nor halting: so the case watches the processor, and once the setup's
        own GDT is loaded (its linear address and limit; nothing else loads it) A20 must be
        on."""
        self.assertIsNotNone(self.args.setup_elf, "the case needs --setup-elf")
        segment = 0x9000
        table, size, _ = elf_symbols(self.args.setup_elf)["setup_gdt"]
        setup_gdt = (segment * 16 + table, size - 1)

        def a20_open_in_protected_mode(machine):
            registers = machine.registers()
            if registers["GDT"] == setup_gdt and registers["CR0"] & 1 and not registers["A20"]:
                raise MachineError("the setup switched to protected mode with A20 closed"
                                   " (EIP=%08x); COM1:\n%s" % (registers["EIP"], machine.serial()))

        cmdline = "earlyprintk=serial,ttyS0,115200 a20=closed"
        r, before, _ = self.boot("closed", close_a20=True, heap_end_ptr=0xEC00, cmdline=cmdline,
                                 segment=segment, watch=a20_open_in_protected_mode)
        self.assertIn(A20_CLOSED, before)
        self.assertNotIn("A20 gate not responding", before)
        self.assertEqual(r["cmdline"], cmdline)

    def test_short_load(self):
        """A real-mode part loaded short of its signature: the setup shows its message on the
        screen only and stops; the kernel never runs."""
        with open(self.args.image, "rb") as f:
            image = f.read()
        real_mode_size = (self.header.setup_sects + 1) * 512
        signature = image.rfind(struct.pack("<I", layout.constant("setup_signature")), 0,
                                real_mode_size)
        self.assertGreater(signature, 0x400)
        workdir = os.path.join(self.args.workdir, self._testMethodName)
        os.makedirs(workdir, exist_ok=True)
        disk = os.path.join(workdir, "disk.img")
        make_disk.build_disk(self.args.loader, self.args.image, disk,
                             setup_sectors=signature // 512,
                             cmdline="earlyprintk=serial debug", heap_end_ptr=0xEC00)
        with Machine(["-drive", "format=raw,file=" + qemu_path(disk)], workdir=workdir) as m:
            rows = m.wait_screen_text(NO_SIGNATURE)
            serial = m.serial()
        self.assertIn("bios16: enter", serial)
        self.assertNotIn(EARLY_LINE, serial, rows)
        self.assertNotIn("report-begin", serial)

    def test_bad_options(self):
        """Options the loader cannot honour: it names the fault and stops (loader error) before
        it enters the image."""
        data_end = self.setup_data_end()
        cases = (
            ("segment_in_loader", dict(segment=0x0800), "load_segment lies in the loader's memory"),
            ("one_sector", dict(setup_sectors=1), "setup_sectors is outside"),
            ("heap_in_data", dict(heap_end_ptr=data_end - 0x200),
             "heap_end_ptr lies below the end of the setup's data"),
            ("stack_in_data", dict(ss_equals_ds=True, entry_sp=data_end),
             "entry_sp lies inside the setup's data"),
            ("above_low_memory", dict(segment=0x9800, ss_equals_ds=True, entry_sp=0,
                                      cmdline_linear=0x90000),
             "the setup's memory would reach above the top of low memory"),
            ("old_over_header", dict(protocol="old", old_offset=0x1c0, cmdline="x" * 64),
             "the command line would lie in the setup's header"),
            ("old_over_magic", dict(protocol="old", old_offset=0x10, cmdline="x" * 32),
             "the old command line covers old_cmdline_magic"),
            ("new_in_heap", dict(heap_end_ptr=0xEC00, cmdline_linear=0x9E000, cmdline="x"),
             "the command line would lie in the setup's header, code, data or stack"),
        )
        for name, options, message in cases:
            with self.subTest(name):
                status, serial = self.run_disk(name, **options)
                self.assertEqual(status, exit_status("loader_error"), serial)
                self.assertIn("bios16: error: " + message, serial)
                self.assertNotIn("bios16: enter", serial)


def options(parser):
    parser.add_argument("--loader", required=True)
    parser.add_argument("--make-disk", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--setup-elf")


if __name__ == "__main__":
    sys.exit(main(Bios16, options))
