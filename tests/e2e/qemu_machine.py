"""Runs qemu-system-i386 for the emulated-machine tests and reads what the machine printed.

The machine gets COM1 in a file, the isa-debug-exit device at port 0xf4 (a write of v makes the
emulator exit with status (v << 1) | 1) and a QMP socket through which the text screen
(0xb8000) is read with pmemsave. Time-outs only guard against a hung machine; they are generous
and no test judges how long anything took.
"""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time

QEMU = shutil.which("qemu-system-i386") or "qemu-system-i386"
EXIT_CHECKS_PASSED = 33   # the stand-in kernel wrote 0x10
EXIT_CHECKS_FAILED = 35   # 0x11
EXIT_LOADER_ERROR = 65    # the test boot loader wrote 0x20
DEFAULT_TIMEOUT = 600


class MachineError(AssertionError):
    pass


def parse_report(serial_text):
    """Returns the key=value lines between report-begin and report-end as a dict (values as
    text); raises MachineError when the report is missing or cut short."""
    lines = [l.rstrip("\r") for l in serial_text.split("\n")]
    try:
        begin = lines.index("report-begin")
        end = lines.index("report-end", begin)
    except ValueError:
        raise MachineError("no complete report on COM1; it printed:\n" + serial_text[-4000:])
    report = {}
    for line in lines[:begin]:   # what the test boot loader said before the kernel ran
        if line.startswith("mbloader: record="):
            report["mbloader_record"] = line.split("=", 1)[1]
    for line in lines[begin + 1:end]:
        key, sep, value = line.partition("=")
        if not sep:
            raise MachineError("report line without '=': %r" % line)
        report[key] = value
    return report


def number(report, key):
    if key not in report:
        raise MachineError("report has no %s" % key)
    return int(report[key], 16)


class Machine:
    """One emulated PC. args: the machine-specific arguments (-kernel, -append, ...)."""

    def __init__(self, args, memory="256M", workdir=None):
        self.workdir = workdir or tempfile.mkdtemp(prefix="e2e-")
        os.makedirs(self.workdir, exist_ok=True)
        self.serial_path = os.path.join(self.workdir, "serial.txt")
        # A socket path must stay short (108 bytes), whatever the build directory's depth.
        self.sockdir = tempfile.mkdtemp(prefix="qmp-")
        self.qmp_path = os.path.join(self.sockdir, "qmp.sock")
        for p in (self.serial_path, self.qmp_path):
            if os.path.exists(p):
                os.unlink(p)
        self.cmd = [QEMU, "-m", memory, "-display", "none", "-no-reboot",
                    "-serial", "file:" + self.serial_path,
                    "-device", "isa-debug-exit,iobase=0xf4,iosize=4",
                    "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path] + list(args)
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

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the emulator to leave; returns (status, serial text)."""
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise MachineError("machine still running after %d s; COM1 so far:\n%s"
                               % (timeout, self.serial()[-4000:]))
        out = self.proc.stdout.read().decode("latin-1")
        if self.proc.returncode not in (EXIT_CHECKS_PASSED, EXIT_CHECKS_FAILED, EXIT_LOADER_ERROR):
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

    def read_memory(self, base, size):
        """size bytes of physical memory from base."""
        path = os.path.join(self.workdir, "memory.bin")
        self.qmp_command("pmemsave", val=base, size=size, filename=path)
        with open(path, "rb") as f:
            return f.read()

    def text_screen(self, base=0xb8000, cols=80, rows=25):
        """The text screen as rows of characters, read from video memory."""
        data = self.read_memory(base, cols * rows * 2)
        chars = data[0::2].decode("latin-1")
        return [chars[r * cols:(r + 1) * cols].rstrip() for r in range(rows)]

    def wait_screen_text(self, text, timeout=DEFAULT_TIMEOUT):
        """Polls the text screen until a row contains text; returns the screen rows."""
        deadline = time.monotonic() + timeout
        while True:
            if self.proc.poll() is not None:
                raise MachineError("emulator left (status %d) before %r showed; COM1:\n%s"
                                   % (self.proc.returncode, text, self.serial()[-4000:]))
            rows = self.text_screen()
            if any(text in r for r in rows):
                return rows
            if time.monotonic() > deadline:
                raise MachineError("%r not on the screen after %d s; screen:\n%s"
                                   % (text, timeout, "\n".join(rows)))
            time.sleep(0.5)


def boot32(mbloader, image, options="", kernel_cmdline="", initrd=None, workdir=None):
    """A Machine that starts the test boot loader with the image (and initrd) as modules."""
    modules = image if initrd is None else image + "," + initrd
    append = options + " -- " + kernel_cmdline
    return Machine(["-kernel", mbloader, "-append", append, "-initrd", modules], workdir=workdir)
