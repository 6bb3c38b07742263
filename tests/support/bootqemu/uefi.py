"""The UEFI roads' machine and what every boot through the EFI stub shows: 32-bit OVMF (q35,
SMM, secure-boot capable code with a fresh copy of its variable store) starts programs from a
FAT directory through a startup.nsh; the stand-in kernel reports the record it received on COM1.

The variable store as shipped holds no platform key, so the firmware is in setup mode and
starts unsigned images: nothing is signed and no check of the firmware is turned off.
"""
import os
import re
import shutil
import unittest

from bootqemu import layout
from bootqemu.machine import Machine, exit_status, qemu_path
from bootqemu.report import number, parse_report

TIMEOUT = 900   # OVMF under TCG on a busy machine; only a hung machine reaches it

# How the firmware's shell reads a command line of startup.nsh, as tried on this OVMF; what it
# passes on to a program as its load options is the line with these changes made:
#   - %NAME% becomes the value of shell variable NAME; ^% is a plain %, the caret going, but
#     after another caret both carets stay (^^% stays as it is).
#   - # ends the line, between double quotes too; ^# is a plain #, the caret going (^^# gives
#     ^#).
#   - | outside double quotes pipes the line into another command, and a word of its own that
#     names a redirection (>, >>, 2>, <, >a, 1>>v, ...; a > within a word is plain) sends the
#     program's output or input to the next word's file: both go from the line. A caret before
#     |, >, < or " makes it plain, but stays in the line; an even run of carets is as none.
#   - a double quote without a partner makes the shell refuse the line; quotes stay.
#   - blanks and tabs at the end of the line go.
# Everything else reaches the program as written: runs of blanks, tabs and other control
# characters but the line ends, and any letter, since the script is UCS-2 (a character past
# U+FFFF as a surrogate pair).
LINE_ENDS = {"\n": "a newline", "\r": "a carriage return", "\0": "a NUL"}
SHELL_REDIRECTION = re.compile(r"[12]?(>>?|<)[av]?", re.I)


def shell_line(text):
    """text written for the shell to pass on as it is (shell_cannot_carry says when it cannot):
    each % and # behind a caret."""
    return re.sub(r"([%#])", r"^\1", text)


def _caret_run(text, i):
    """The number of carets right before text[i]."""
    n = 0
    while n < i and text[i - 1 - n] == "^":
        n += 1
    return n


def shell_cannot_carry(line):
    """Why the shell cannot pass `line` on to a program as it is, in one line, or None when it
    can (written through shell_line)."""
    at = 1   # the place of c in the line's bytes (a byte that is no UTF-8 comes as U+DCxx)
    for c in line:
        if c in LINE_ENDS:
            return "byte %d is %s (0x%02x), where the shell's line ends" \
                % (at, LINE_ENDS[c], ord(c))
        if "\udc80" <= c <= "\udcff":
            return "byte %d, 0x%02x, is not part of a UTF-8 character (the shell reads UCS-2)" \
                % (at, ord(c) - 0xdc00)
        if "\ud800" <= c <= "\udfff":
            return "byte %d is part of a surrogate, which UCS-2 cannot carry alone" % at
        at += len(c.encode("utf-8"))
    if line != line.rstrip(" \t"):
        return "it ends in a blank or tab, which the shell drops"
    quoted = False
    word = ""
    for i, c in enumerate(line + " "):
        escaped = _caret_run(line, i) % 2 == 1
        if c == "%" and _caret_run(line, i):
            return "a caret (^) right before %, which the shell drops"
        if c == "|" and not quoted and not escaped:
            return "| outside double quotes, which the shell takes for a pipe"
        if c == '"' and not escaped:
            quoted = not quoted
        if c in " \t" and not quoted:
            if SHELL_REDIRECTION.fullmatch(word):
                return "the word %r, which the shell takes for a redirection" % word
            word = ""
        else:
            word += c
    if quoted:
        return "a double quote (\") without a partner, for which the shell refuses the line"
    return None


def cmdline_refused(cmdline):
    """The sentence that refuses a kernel command line the shell cannot pass on as it is (the
    run command says it before the build, and its boot before a machine starts), or None."""
    reason = shell_cannot_carry(cmdline)
    return reason and "the UEFI shell cannot pass this kernel command line on as it is: " + reason


def startup_script(command):
    """startup.nsh that runs `command` (a program and its options) on FS0, as UCS-2."""
    reason = shell_cannot_carry(command)
    if reason:
        raise ValueError("the UEFI shell cannot pass on %r: %s" % (command, reason))
    return ("\ufefffs0:\r\n%s\r\n" % shell_line(command)).encode("utf-16-le")


def file_bytes(n, seed):
    return bytes(((i * seed) ^ (i >> 11)) & 0xff for i in range(n))


def options(parser):
    """The options every UEFI case script takes."""
    parser.add_argument("--image", required=True)
    parser.add_argument("--ovmf-code", required=True)
    parser.add_argument("--ovmf-vars", required=True)
    parser.add_argument("--workdir", required=True)


def ovmf_args(ovmf_code, ovmf_vars, workdir, command):
    """The machine arguments for OVMF that boots from the FAT directory workdir/fat, and the
    links they name (Machine's links): (arguments, links). Writes there a startup.nsh that runs
    `command` on FS0 (the program reads its options as given: startup_script), and a fresh copy
    of the variable store to workdir/vars.fd."""
    fat = os.path.join(workdir, "fat")
    with open(os.path.join(fat, "startup.nsh"), "wb") as f:
        f.write(startup_script(command))
    vars_copy = os.path.join(workdir, "vars.fd")
    shutil.copyfile(ovmf_vars, vars_copy)
    # fat: takes the folder's path from its last colon on, so the folder goes by a link.
    return (["-machine", "q35,smm=on",
             "-global", "driver=cfi.pflash01,property=secure,value=on",
             "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + qemu_path(ovmf_code),
             "-drive", "if=pflash,format=raw,unit=1,file=" + qemu_path(vars_copy),
             "-drive", "format=raw,file=fat:rw:fat"], {"fat": fat})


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
        args, links = ovmf_args(self.args.ovmf_code, self.args.ovmf_vars, workdir, command)
        return Machine(args, workdir=workdir, links=links)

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
