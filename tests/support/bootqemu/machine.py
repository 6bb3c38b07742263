"""Runs qemu-system-i386 for the emulated-machine tests and reads what the machine printed.

The machine gets COM1 in a file, the isa-debug-exit device through which the stand-ins end the
run (its port and the exit statuses come from the layout file: standin/common/debug_exit.h) and
a QMP socket through which memory (the text screen among it) is read with pmemsave and keys are
typed. Time-outs only guard against a hung machine; they are generous and no test judges how
long anything took.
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
KEY_NAMES = {"\r": "ret", " ": "spc"}


class MachineError(AssertionError):
    pass


def exit_status(name):
    """The emulator's exit status after a stand-in reported `name` (one of REPORTED)."""
    return layout.constant("exit_status_" + name)


class Machine:
    """One emulated PC. args: the machine-specific arguments (-kernel, -append, -drive, ...);
    nodefaults: no devices but those named (QEMU's -nodefaults)."""

    def __init__(self, args, memory="256M", workdir=None, nodefaults=False):
        self.workdir = workdir or tempfile.mkdtemp(prefix="e2e-")
        os.makedirs(self.workdir, exist_ok=True)
        self.serial_path = os.path.join(self.workdir, "serial.txt")
        # A socket path must stay short (108 bytes), whatever the build directory's depth.
        self.sockdir = tempfile.mkdtemp(prefix="qmp-")
        self.qmp_path = os.path.join(self.sockdir, "qmp.sock")
        if os.path.exists(self.serial_path):
            os.unlink(self.serial_path)
        self.cmd = ([QEMU] + (["-nodefaults"] if nodefaults else []) +
                    ["-m", memory, "-display", "none", "-no-reboot",
                     "-serial", "file:" + self.serial_path,
                     "-device", "isa-debug-exit,iobase=%#x,iosize=4"
                     % layout.constant("debug_exit_port"),
                     "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path] + list(args))
        self.proc = None
        self.qmp = None

    def __enter__(self):
        self.proc = subprocess.Popen(self.cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        return self

    def __exit__(self, *exc):
        if self.qmp:
            self.qmp.close()
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.sockdir, ignore_errors=True)

    def serial(self):
        try:
            with open(self.serial_path, "rb") as f:
                return f.read().decode("latin-1")
        except FileNotFoundError:
            return ""

    def wait_exit(self, timeout=DEFAULT_TIMEOUT, statuses=REPORTED, watch=None):
        """Waits for the emulator to leave; returns (status, serial text). A status other than
        those of the reports named in `statuses` (None: any status) is an error. watch(machine),
        when given, is called about once a second while the machine runs and raises
        MachineError when it sees the machine go wrong (a state from which it never leaves on
        its own); that ends the wait at once."""
        deadline = time.monotonic() + timeout
        while True:
            left = max(0, deadline - time.monotonic())
            try:
                self.proc.wait(timeout=min(left, 1) if watch else left)
                break
            except subprocess.TimeoutExpired:
                if watch is None or time.monotonic() >= deadline:
                    raise MachineError("machine still running after %d s; COM1 so far:\n%s"
                                       % (timeout, self.serial()[-4000:]))
            try:
                watch(self)
            except (MachineError, OSError):
                if self.proc.poll() is None:
                    raise
                # The emulator left while being watched; its status tells.
        out = self.proc.stdout.read().decode("latin-1")
        if statuses is not None and \
                self.proc.returncode not in [exit_status(name) for name in statuses]:
            raise MachineError("emulator ended with status %d: %s\nCOM1:\n%s"
                               % (self.proc.returncode, out, self.serial()[-4000:]))
        return self.proc.returncode, self.serial()

    def wait_serial_text(self, text, timeout=DEFAULT_TIMEOUT):
        """Polls COM1 until it holds text; returns everything it printed."""
        deadline = time.monotonic() + timeout
        while True:
            serial = self.serial()
            if text in serial:
                return serial
            if self.proc.poll() is not None:
                raise MachineError("emulator left (status %d) before %r on COM1:\n%s"
                                   % (self.proc.returncode, text, serial[-4000:]))
            if time.monotonic() > deadline:
                raise MachineError("%r not on COM1 after %d s:\n%s" % (text, timeout, serial[-4000:]))
            time.sleep(0.2)

    def wait_serial_count(self, text, count, timeout=DEFAULT_TIMEOUT):
        """Polls COM1 until it holds text count times; returns everything it printed."""
        while True:
            serial = self.wait_serial_text(text, timeout)
            if serial.count(text) >= count:
                return serial
            time.sleep(0.5)

    # ---- QMP ----------------------------------------------------------------------------
    def _qmp_connect(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(self.qmp_path)
                break
            except OSError:
                s.close()
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise MachineError("no QMP socket; emulator status %s" % self.proc.poll())
                time.sleep(0.2)
        self.qmp = s
        self._qmp_file = s.makefile("rwb")
        self._qmp_read()  # greeting
        self.qmp_command("qmp_capabilities")

    def _qmp_read(self):
        while True:
            line = self._qmp_file.readline()
            if not line:
                raise MachineError("QMP connection closed")
            msg = json.loads(line)
            if "event" not in msg:
                return msg

    def qmp_command(self, name, **arguments):
        if self.qmp is None:
            self._qmp_connect(60)
        cmd = {"execute": name}
        if arguments:
            cmd["arguments"] = arguments
        self._qmp_file.write(json.dumps(cmd).encode() + b"\n")
        self._qmp_file.flush()
        reply = self._qmp_read()
        if "error" in reply:
            raise MachineError("QMP %s failed: %s" % (name, reply["error"]))
        return reply.get("return")

    def registers(self):
        """The processor's registers as the monitor shows them: NAME -> value for every
        NAME=hex field (EIP, CR0, A20, HLT, ...), and GDT and IDT -> (base, limit)."""
        text = self.qmp_command("human-monitor-command", **{"command-line": "info registers"})
        found = {name: int(value, 16)
                 for name, value in re.findall(r"\b([A-Z][A-Z0-9]*)=([0-9a-fA-F]+)\b", text)}
        for name, base, limit in re.findall(r"^(GDT|IDT)=\s*([0-9a-fA-F]+)\s+([0-9a-fA-F]+)",
                                            text, re.M):
            found[name] = (int(base, 16), int(limit, 16))
        return found

    def send_keys(self, text):
        """Types text on the emulated keyboard, one key a character."""
        for ch in text:
            self.qmp_command("send-key", keys=[{"type": "qcode", "data": KEY_NAMES.get(ch, ch)}])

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

    def wait_screen(self, found, what, timeout=DEFAULT_TIMEOUT):
        """Polls the text screen until found(rows) holds; returns the screen rows."""
        deadline = time.monotonic() + timeout
        while True:
            if self.proc.poll() is not None:
                raise MachineError("emulator left (status %d) before %s showed; COM1:\n%s"
                                   % (self.proc.returncode, what, self.serial()[-4000:]))
            rows = self.text_screen()
            if found(rows):
                return rows
            if time.monotonic() > deadline:
                raise MachineError("%s not on the screen after %d s; screen:\n%s"
                                   % (what, timeout, "\n".join(rows)))
            time.sleep(0.5)

    def wait_screen_text(self, text, timeout=DEFAULT_TIMEOUT):
        """Polls the text screen until a row contains text; returns the screen rows."""
        return self.wait_screen(lambda rows: any(text in r for r in rows), repr(text), timeout)
