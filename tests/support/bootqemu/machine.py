"""Runs qemu-system-i386 for the emulated-machine tests and reads what the machine printed.

The machine gets COM1 in a file, the isa-debug-exit device through which the stand-ins end the
run (its port and the exit statuses come from the layout file: standin/common/debug_exit.h) and
a QMP socket through which memory (the text screen among it) is read with pmemsave and keys are
typed. Time-outs only guard against a hung machine; they are generous and no test judges how
long anything took.

A machine that has stopped for good cannot reach what a wait waits for, so every wait also looks
at it about once a second and ends at once, as a failure that shows what the machine printed,
when it finds it stopped on two looks in a row (the wait's own condition is checked again in
between, so output that was still on its way is not lost):
  - COM1 holds a text of FINAL_TEXTS that the wait does not itself wait for: the boot code
    prints these only on its way into a halt it never leaves, the UEFI firmware its exception
    report before it spins for ever;
  - the processor is halted (HLT) with interrupts off (IF clear): only a non-maskable interrupt
    or a reset could wake it, and nothing sends either;
  - the processor is halted inside an endless halt loop: the hlt it stopped at is followed by a
    short jump back to it, with only hlt, cli, sti or nop in between (the boot code's final
    halts: the setup's halt_forever, the EFI stub's efi_halt, the loader's and the stand-ins'
    "cli; hlt" loops). An interrupt taken there returns into the loop, so nothing leads out of
    it. A firmware that waits for a key or a timer halts too, but never in such a loop.
A case that expects the machine to stop passes expect_stop=True, and that wait waits as before.
Such a stop raises MachineStopped, a wait's time running out StillRunning (both MachineError).

The emulator runs in a folder of its own, made in TMPDIR and removed when the machine ends: the
QMP socket is made there under a relative name (a socket's path may not pass 107 bytes, and the
option that names it splits at commas), and so are the links that multiboot() names.
Paths in a machine's arguments are therefore absolute; one inside an option string goes through
qemu_path(), which also doubles its commas.

The run command's boot (scripts/boot.py) uses this machine and its waits as well.
"""
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

from bootqemu import layout

QEMU = shutil.which("qemu-system-i386") or "qemu-system-i386"
# What a stand-in reports through the debug-exit device: its checks passed or failed, or a test
# boot loader refused to go on.
REPORTED = ("checks_passed", "checks_failed", "loader_error")
DEFAULT_TIMEOUT = 600
QMP_SOCKET = "qmp.sock"   # in the emulator's folder
# What a wait on a machine that should stop for good is given: its boot reaches the stop in
# seconds, so a stop that goes unseen ends the wait within a minute, as a failure, not after
# DEFAULT_TIMEOUT.
STOP_TIMEOUT = 60
# The setup's video menu on COM1 (vga=ask): its first prompt waits 30 s for a key and then
# boots on; the second waits for a mode.
MENU_PROMPT = "Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec"
ENTRY_PROMPT = 'Enter a video mode or "scan" to scan for additional modes: '
# A key that the first prompt answers with the bell and that the entry line leaves out: what
# open_video_menu() types until the prompt shows that it reads the keys.
MENU_PROBE_KEY = "-"
MENU_PROBE_PACE = 2.0   # seconds between two probe keys while no bell follows them
BELL = "\x07"
KEY_NAMES = {"\r": "ret", " ": "spc", "-": "minus"}
# What the boot code prints on COM1 only before a halt it never leaves: the setup's two refusals
# (boot/setup: main.cpp, protected_mode.cpp; each followed by halt_forever) and the EFI stub's
# last word when its main sequence failed (boot/efistub/efi_main.cpp; efi_halt follows). The
# loader's fatal messages (" -- System halted") go to the text screen only; its halt is the
# halted-with-interrupts-off case.
BOOT_FINAL_TEXTS = ("A20 gate not responding, unable to boot...",
                    "Unable to boot - please use a kernel appropriate for your CPU.",
                    "efi_main() failed!")
# The UEFI firmware's report of a processor exception (code that ran into the weeds while the
# firmware's handlers were installed): it dumps the registers and then spins for ever, busy,
# so no halt shows it.
FIRMWARE_FINAL_TEXTS = ("!!!! IA32 Exception Type - ",)
FINAL_TEXTS = BOOT_FINAL_TEXTS + FIRMWARE_FINAL_TEXTS
STOP_LOOK_INTERVAL = 1.0   # seconds between two looks for a stopped machine
EFLAGS_IF = 0x200
HLT, CLI, STI, NOP, JMP_SHORT = 0xf4, 0xfa, 0xfb, 0x90, 0xeb
HALT_LOOP_BODY = (HLT, CLI, STI, NOP)
HALT_LOOP_REACH = 8   # bytes before the stopped-at hlt that a halt loop's jump may go back to


class MachineError(AssertionError):
    pass


class QmpGone(MachineError):
    """The QMP connection failed: the emulator may be on its way out."""


class MachineStopped(MachineError):
    """A wait found the machine stopped for good; reason says how (the module's text)."""

    def __init__(self, message, reason):
        super().__init__(message)
        self.reason = reason


class StillRunning(MachineError):
    """A wait's time ran out with the machine still running."""


def qemu_path(path):
    """path as qemu-system-i386 reads it inside an option string (-drive file=...): absolute,
    and each comma doubled, since a single one ends the value there. An option that takes a
    path whole (-kernel, -initrd of a boot-protocol kernel, -serial file:) is given the absolute
    path as it is; where no path can be written (a multiboot program and its modules, a fat:
    folder, whose path is taken from its last colon on) a link in the emulator's folder stands
    for it."""
    return os.path.abspath(path).replace(",", ",,")


def multiboot(program, *modules):
    """The machine arguments that start a multiboot program with its modules, in the order
    given, and the links they name: (arguments, links) for a Machine's arguments and its links.
    qemu hands the program its file's name as the first word of its command line (-append
    follows), and splits the list of modules at commas, and each module at its first blank into
    a file and the module's string, with no escape for either; so each file goes by a link of a
    plain name in the emulator's folder."""
    links = {"kernel": program}
    links.update(("module%d" % i, path) for i, path in enumerate(modules))
    return ["-kernel", "kernel", "-initrd", ",".join(list(links)[1:])], links


def exit_status(name):
    """The emulator's exit status after a stand-in reported `name` (one of REPORTED)."""
    return layout.constant("exit_status_" + name)


def final_text(serial, expected=""):
    """The first text of FINAL_TEXTS on COM1 that is not part of `expected`, or None."""
    return next((t for t in FINAL_TEXTS if t in serial and t not in expected), None)


def is_halt_loop(code, at):
    """True when code[at - 1] is a hlt that a short jump at code[at] leads back to, with only
    hlt, cli, sti and nop from the jump's target on: a loop that nothing leaves. code: bytes
    around the halt; `at`: the index in code of the instruction after the hlt (where EIP
    points while the processor is halted)."""
    if at < 1 or at + 2 > len(code) or code[at - 1] != HLT or code[at] != JMP_SHORT:
        return False
    target = at + 2 + int.from_bytes(code[at + 1:at + 2], "little", signed=True)
    return 0 <= target < at and all(b in HALT_LOOP_BODY for b in code[target:at])


class _StopLooks:
    """The looks for a stopped machine during one wait: look() raises MachineError when the
    machine was found stopped on this look and the one before (about a second apart)."""

    def __init__(self, machine, expected, what):
        self.machine = machine
        self.expected = expected
        self.what = what
        self.next_look = 0.0
        self.previous = None

    def look(self):
        now = time.monotonic()
        if now < self.next_look:
            return
        self.next_look = now + STOP_LOOK_INTERVAL
        # None as well when the emulator is leaving: the wait sees that itself.
        reason = self.machine.unless_leaving(lambda: self.machine.stop_reason(self.expected))
        if reason and self.previous:
            raise MachineStopped("machine stopped before %s: %s\n%s"
                                 % (self.what, reason, self.machine.describe()), reason)
        self.previous = reason


class Machine:
    """One emulated PC. args: the machine-specific arguments (-kernel, -append, -drive, ...),
    paths in them absolute (see the module's text); links: name -> path, a symbolic link of that
    name to the path in the emulator's folder, for a value that names it (multiboot());
    nodefaults: no devices but those named (QEMU's -nodefaults); emulator_output: a file that
    the emulator's own messages (its standard output and error) go to as it writes them, or
    None for a pipe that wait_exit reads when the emulator has left and shows in its errors."""

    def __init__(self, args, memory="256M", workdir=None, nodefaults=False,
                 emulator_output=None, links=None):
        self.workdir = os.path.abspath(workdir or tempfile.mkdtemp(prefix="e2e-"))
        os.makedirs(self.workdir, exist_ok=True)
        self.serial_path = os.path.join(self.workdir, "serial.txt")
        self.rundir = os.path.abspath(tempfile.mkdtemp(prefix="qmp-"))
        for name, path in (links or {}).items():
            os.symlink(os.path.abspath(path), os.path.join(self.rundir, name))
        if os.path.exists(self.serial_path):
            os.unlink(self.serial_path)
        self.cmd = ([QEMU] + (["-nodefaults"] if nodefaults else []) +
                    ["-m", memory, "-display", "none", "-no-reboot",
                     "-serial", "file:" + self.serial_path,
                     "-device", "isa-debug-exit,iobase=%#x,iosize=4"
                     % layout.constant("debug_exit_port"),
                     "-qmp", "unix:%s,server=on,wait=off" % QMP_SOCKET] + list(args))
        self.emulator_output = emulator_output
        self.proc = None
        self.qmp = None
        self.messages = None

    def __enter__(self):
        self.proc = subprocess.Popen(self.cmd, stdin=subprocess.DEVNULL, cwd=self.rundir,
                                     stdout=self.emulator_output or subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        return self

    def __exit__(self, *exc):
        if self.qmp:
            self.qmp.close()
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.rundir, ignore_errors=True)

    def unless_leaving(self, step, grace=10):
        """step()'s result; None when its QMP exchange failed because the emulator is on its
        way out (it closes its sockets before its process ends): it has left, or leaves
        within grace seconds. Otherwise the failure stands."""
        try:
            return step()
        except QmpGone as gone:
            try:
                self.proc.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                raise gone
            return None

    def emulator_messages(self):
        """What the emulator printed on its standard output and error, once it has left and
        when they go to a pipe (emulator_output None); "" before."""
        if self.messages is None and self.proc.stdout and self.proc.poll() is not None:
            self.messages = self.proc.stdout.read().decode("latin-1")
        return self.messages or ""

    def serial(self):
        try:
            with open(self.serial_path, "rb") as f:
                return f.read().decode("latin-1")
        except FileNotFoundError:
            return ""

    def wait_exit(self, timeout=DEFAULT_TIMEOUT, statuses=REPORTED, watch=None,
                  expect_stop=False):
        """Waits for the emulator to leave; returns (status, serial text). A status other than
        those of the reports named in `statuses` (None: any status) is an error. watch(machine),
        when given, is called about once a second while the machine runs and raises
        MachineError when it sees the machine go wrong (a state from which it never leaves on
        its own); that ends the wait at once, and so does a stopped machine (see the module's
        text) unless expect_stop."""
        deadline = time.monotonic() + timeout
        stops = None if expect_stop else _StopLooks(self, "", "the emulator left")
        while True:
            left = max(0, deadline - time.monotonic())
            try:
                self.proc.wait(timeout=min(left, STOP_LOOK_INTERVAL))
                break
            except subprocess.TimeoutExpired:
                if time.monotonic() >= deadline:
                    raise StillRunning("machine still running after %d s; COM1 so far:\n%s"
                                       % (timeout, self.serial()[-4000:]))
            # A machine seen going wrong as the emulator left: its status tells.
            try:
                if watch:
                    self.unless_leaving(lambda: watch(self))
                if stops:
                    stops.look()
            except MachineError:
                if self.proc.poll() is None:
                    raise
        out = self.emulator_messages()
        if statuses is not None and \
                self.proc.returncode not in [exit_status(name) for name in statuses]:
            raise MachineError("emulator ended with status %d: %s\nCOM1:\n%s"
                               % (self.proc.returncode, out, self.serial()[-4000:]))
        return self.proc.returncode, self.serial()

    def wait_serial_text(self, text, timeout=DEFAULT_TIMEOUT, expect_stop=False):
        """Polls COM1 until it holds text; returns everything it printed. A stopped machine
        ends the wait unless expect_stop."""
        return self.wait_serial_count(text, 1, timeout, expect_stop)

    def wait_serial_count(self, text, count, timeout=DEFAULT_TIMEOUT, expect_stop=False):
        """Polls COM1 until it holds text count times; returns everything it printed. A
        stopped machine ends the wait unless expect_stop."""
        deadline = time.monotonic() + timeout
        stops = None if expect_stop else _StopLooks(self, text, "%r on COM1" % text)
        while True:
            serial = self.serial()
            if serial.count(text) >= count:
                return serial
            if self.proc.poll() is not None:
                raise MachineError("emulator left (status %d) before %r on COM1: %s\nCOM1:\n%s"
                                   % (self.proc.returncode, text, self.emulator_messages(),
                                      serial[-4000:]))
            if time.monotonic() > deadline:
                raise StillRunning("%r not on COM1 after %d s:\n%s"
                                   % (text, timeout, serial[-4000:]))
            if stops:
                stops.look()
            time.sleep(0.2)

    # ---- QMP ----------------------------------------------------------------------------
    def _qmp_connect(self, timeout):
        deadline = time.monotonic() + timeout
        # Through a descriptor of the emulator's folder: a short path, however deep the folder
        # lies.
        folder = os.open(self.rundir, os.O_RDONLY | os.O_DIRECTORY)
        try:
            while True:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                try:
                    s.connect("/proc/self/fd/%d/%s" % (folder, QMP_SOCKET))
                    break
                except OSError:
                    s.close()
                    if self.proc.poll() is not None or time.monotonic() > deadline:
                        raise QmpGone("no QMP socket; emulator status %s" % self.proc.poll())
                    time.sleep(0.2)
        finally:
            os.close(folder)
        self.qmp = s
        self._qmp_file = s.makefile("rwb")
        self._qmp_read()  # greeting
        self.qmp_command("qmp_capabilities")

    def _qmp_read(self):
        while True:
            try:
                line = self._qmp_file.readline()
            except OSError as e:
                raise QmpGone("QMP connection failed: %s" % e)
            if not line:
                raise QmpGone("QMP connection closed")
            msg = json.loads(line)
            if "event" not in msg:
                return msg

    def qmp_command(self, name, **arguments):
        if self.qmp is None:
            self._qmp_connect(60)
        cmd = {"execute": name}
        if arguments:
            cmd["arguments"] = arguments
        try:
            self._qmp_file.write(json.dumps(cmd).encode() + b"\n")
            self._qmp_file.flush()
        except OSError as e:
            raise QmpGone("QMP connection failed: %s" % e)
        reply = self._qmp_read()
        if "error" in reply:
            raise MachineError("QMP %s failed: %s" % (name, reply["error"]))
        return reply.get("return")

    def registers(self):
        """The processor's registers as the monitor shows them: NAME -> value for every
        NAME=hex field (EIP, EFL, CR0, A20, HLT, ...), GDT and IDT -> (base, limit), and the
        segment registers ES, CS, SS, DS, FS, GS -> (selector, base)."""
        text = self.qmp_command("human-monitor-command", **{"command-line": "info registers"})
        found = {name: int(value, 16)
                 for name, value in re.findall(r"\b([A-Z][A-Z0-9]*)=([0-9a-fA-F]+)\b", text)}
        for name, base, limit in re.findall(r"^(GDT|IDT)=\s*([0-9a-fA-F]+)\s+([0-9a-fA-F]+)",
                                            text, re.M):
            found[name] = (int(base, 16), int(limit, 16))
        for name, selector, base in re.findall(
                r"^([ECSDFG]S) =([0-9a-fA-F]+) ([0-9a-fA-F]+) ", text, re.M):
            found[name] = (int(selector, 16), int(base, 16))
        return found

    def read_linear(self, address, size):
        """size bytes at a linear address as the processor sees it (its paging, if on); fewer
        when the monitor cannot read them all."""
        text = self.qmp_command("human-monitor-command",
                                **{"command-line": "x /%dxb %#x" % (size, address)})
        return bytes(int(b, 16) for line in text.splitlines() if ":" in line
                     for b in re.findall(r"0x([0-9a-fA-F]{2})\b", line.split(":", 1)[1]))

    def halt_reason(self):
        """Why the processor will never run on, or None: halted with interrupts off, or halted
        in an endless halt loop (the module's text)."""
        registers = self.registers()
        if not registers.get("HLT"):
            return None
        cs, base = registers.get("CS", (0, 0))
        eip = registers["EIP"]
        where = "CS:EIP=%04x:%08x" % (cs, eip)
        if not registers["EFL"] & EFLAGS_IF:
            return "the processor halted with interrupts off at %s" % where
        start = max(0, base + eip - HALT_LOOP_REACH)
        code = self.read_linear(start, base + eip + 2 - start)
        if is_halt_loop(code, base + eip - start):
            return "the processor halted in an endless halt loop at %s" % where
        return None

    def stop_reason(self, expected=""):
        """Why the machine can never go on, or None: COM1 holds a text of FINAL_TEXTS that is
        not part of `expected`, or halt_reason() gives one."""
        text = final_text(self.serial(), expected)
        if text:
            return "COM1 shows %r, printed only on the way to a halt for good" % text
        return self.halt_reason()

    def describe(self):
        """What a stopped machine shows: its registers, the text screen's rows and COM1's
        tail (each as far as it can be read)."""
        parts = []
        try:
            registers = self.registers()
            parts.append("EIP=%08x EFL=%08x CS=%04x CR0=%08x HLT=%d"
                         % (registers["EIP"], registers["EFL"], registers.get("CS", (0, 0))[0],
                            registers["CR0"], registers.get("HLT", 0)))
            rows = self.screen_lines()
            if rows:
                parts.append("screen:\n" + "\n".join(rows))
        except (MachineError, OSError) as e:
            parts.append("(machine state not readable: %s)" % e)
        parts.append("COM1:\n" + self.serial()[-4000:])
        return "\n".join(parts)

    def send_keys(self, text):
        """Types text on the emulated keyboard, one key a character."""
        for ch in text:
            self.qmp_command("send-key", keys=[{"type": "qcode", "data": KEY_NAMES.get(ch, ch)}])

    def open_video_menu(self, timeout=DEFAULT_TIMEOUT):
        """Answers the setup's first video prompt (MENU_PROMPT) with Enter, so that the mode
        list and ENTRY_PROMPT follow. The setup empties the keyboard's buffer after it has
        printed the prompt, so a key typed as the prompt shows can be lost: MENU_PROBE_KEY goes
        first, again every MENU_PROBE_PACE seconds until COM1 shows a bell after the prompt. The
        prompt reads the keys from then on; the probe keys typed before the bell came are all
        answered with a bell before Enter is read."""
        bells = self.wait_serial_text(MENU_PROMPT, timeout).count(BELL)
        deadline = time.monotonic() + timeout
        while True:
            self.send_keys(MENU_PROBE_KEY)
            try:
                self.wait_serial_count(BELL, bells + 1,
                                       min(MENU_PROBE_PACE, max(0, deadline - time.monotonic())))
                break
            except StillRunning:
                if time.monotonic() >= deadline:
                    raise StillRunning("no bell on COM1 after the video prompt within %d s of "
                                       "typing %r:\n%s" % (timeout, MENU_PROBE_KEY,
                                                            self.serial()[-4000:]))
        self.send_keys("\r")

    def read_memory(self, base, size, name="memory.bin"):
        """size bytes of physical memory from base (written to the work folder as name)."""
        path = os.path.join(self.workdir, name)
        self.qmp_command("pmemsave", val=base, size=size, filename=path)
        with open(path, "rb") as f:
            return f.read()

    def text_screen(self, cols=80, rows=25):
        """The text screen as rows of characters, read from video memory."""
        data = self.read_memory(layout.constant("vga_text_memory"), cols * rows * 2)
        chars = data[0::2].decode("latin-1")
        return [chars[r * cols:(r + 1) * cols].rstrip() for r in range(rows)]

    def screen_lines(self):
        """The text screen's non-empty rows, top to bottom; none when the machine shows
        graphics instead (its video memory then holds pixels, not mostly printable text)."""
        rows = [r for r in self.text_screen() if r.strip()]
        shown = "".join(rows)
        if sum(" " <= c <= "~" for c in shown) * 2 < len(shown):
            return []
        return rows

    def wait_screen(self, found, what, timeout=DEFAULT_TIMEOUT, expect_stop=False, expected=""):
        """Polls the text screen until found(rows) holds; returns the screen rows. A stopped
        machine ends the wait unless expect_stop (expected: the text waited for, which may be
        one of FINAL_TEXTS)."""
        deadline = time.monotonic() + timeout
        stops = None if expect_stop else _StopLooks(self, expected, what + " on the screen")
        while True:
            if self.proc.poll() is not None:
                raise MachineError("emulator left (status %d) before %s showed: %s\nCOM1:\n%s"
                                   % (self.proc.returncode, what, self.emulator_messages(),
                                      self.serial()[-4000:]))
            rows = self.unless_leaving(self.text_screen)
            if rows is None:
                continue   # the emulator left: said above
            if found(rows):
                return rows
            if time.monotonic() > deadline:
                raise StillRunning("%s not on the screen after %d s; screen:\n%s"
                                   % (what, timeout, "\n".join(rows)))
            if stops:
                stops.look()
            time.sleep(0.5)

    def wait_screen_text(self, text, timeout=DEFAULT_TIMEOUT, expect_stop=False):
        """Polls the text screen until a row contains text; returns the screen rows."""
        return self.wait_screen(lambda rows: any(text in r for r in rows), repr(text), timeout,
                                expect_stop, text)
