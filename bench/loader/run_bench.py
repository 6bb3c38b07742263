#!/usr/bin/env python3
"""Counts the instructions that the loader spends against zlib alone inflating the same payload,
and prints each count with its ratio to zlib alone (target: at most 1.10; a ratio above it is
marked "MISSED", and a last line counts the targets missed):

  unpack_kernel       the loader's unpack path (inflate, trailer check, segment placing,
                      relocation), built for the host on the fake machine
                      (loader_unpack_bench unpack)
  entry32 -> kernel   the whole image from its 32-bit entry to the kernel proper's first
                      instruction (start-up, move, zeroing, unpack_kernel), in qemu-system-i386
                      started by the 32-bit test boot loader
  zlib alone          zlib's own gzip inflation of the payload (loader_unpack_bench zlib)

The two host programs are 32-bit: QEMU's user-mode emulator counts them where it is at hand
(it is the way this host runs them at all), callgrind otherwise. QEMU counts come from its log
of translated blocks (in_asm: the instructions of each block) and of every block it runs
(exec, with blocks not chained so that none goes unlogged): the instructions of each block run
are added up, less those of a block stopped before it began. A repeated string instruction
counts once per round, as callgrind counts it.

A payload under 1 KiB (NO_TARGET_BELOW) gets its ratios printed with no target: its counts are
mostly fixed cost, the loader's set-up, trailer check and segment placing against zlib's own
set-up, so the ratio says nothing about the inflate path. When the bound was set, the loader
spent some 13,700 instructions more than zlib's 134,000 on its 493-byte test payload (a tenth,
the whole margin the target allows), and 4,700 to 9,700 more than zlib's 340,000 to 347,000 on
the default image's payload of some 4 KiB.
The exit status is 0 whether targets are met or not: the counts are for reading.

usage: run_bench.py --unpack-bench F [--runner QEMU] [--mbloader F]
                    [--image IMAGE PAYLOAD]... [--payload PAYLOAD]...
  --runner   the user-mode emulator that runs 32-bit programs on this host (empty: native)
  --image    an image and its payload: all three counts
  --payload  a payload alone: unpack_kernel and zlib alone
It reads the layout file of the emulated-machine tests (the Python package in tests/support on
PYTHONPATH, the file named by BOOT_LAYOUT) for the debug-exit port and the image's header.
"""
import argparse
import collections
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

from bootqemu import layout

ENTRY32 = 0x100000          # where the test boot loader puts the protected-mode part (its default)
MIN_LOAD_ADDRESS = 0x200000
TRACE_TIME_LIMIT = 3600     # seconds; only a guard against an emulator that never gets there
TARGET_RATIO = 1.10
NO_TARGET_BELOW = 1024      # payload bytes; see above


class NotMeasured(Exception):
    pass


class Targets:
    """The targets of a run, in the form of bench/targets.h: a ratio judged against TARGET_RATIO
    is followed by "(target <= 1.10)" and " MISSED" when above it, and the run's last line
    counts them."""

    def __init__(self):
        self.judged = self.missed = self.unmeasured = 0

    def ratio_text(self, count, zlib, has_target=True):
        """What follows a count: its ratio to zlib alone, judged when the payload has a
        target."""
        ratio = count / zlib
        text = "  ratio %.3f " % ratio
        if not has_target:
            return text + "(no target: fixed cost dominates a payload this small)"
        self.judged += 1
        text += "(target <= %.2f)" % TARGET_RATIO
        if ratio > TARGET_RATIO:
            self.missed += 1
            text += " MISSED"
        return text

    def summary(self):
        """The run's last line."""
        unmeasured = "; %d not measured" % self.unmeasured if self.unmeasured else ""
        return "missed targets: %d of %d%s" % (self.missed, self.judged, unmeasured)


# ---- QEMU logs ----------------------------------------------------------------------------

class Point:
    """A place in a QEMU log: the start of the block at an address, or of a block in a
    function (by the symbol the log names)."""

    def __init__(self, pc=None, symbol=None):
        self.pc, self.symbol = pc, symbol

    def at(self, pc, symbol):
        return pc == self.pc if self.symbol is None else symbol == self.symbol

    def marker(self):
        """Bytes that every log line of the point holds."""
        if self.symbol is None:
            return b"/%08x/" % self.pc
        return b"] " + self.symbol.encode() + b"\n"


class BlockCounter:
    """Counts the instructions run between two points of a QEMU log (-d in_asm,exec,nochain):
    from the first block run at `begin` up to, not including, the first block after it run at
    `end`."""

    STOPPED = re.compile(rb"^Stopped execution of TB chain before \S+ \[([0-9a-f]+)\]")
    # "0x<address>:  <bytes> <mnemonic> ...": the bytes of a long instruction run on over a
    # second line that has the next address and bytes only.
    INSN = re.compile(rb"^0x([0-9a-f]+):((?:\s+[0-9a-f]{2}(?=\s|$))*)\s*(\S?)")
    # "Trace <cpu>: <host address> [<cs base>/<pc>/<flags>/<cflags>] <symbol>"
    TRACE_PC = re.compile(rb"^Trace \d+: \S+ \[[0-9a-f]+/([0-9a-f]+)/", re.M)

    def __init__(self, begin, end):
        self.begin, self.end = begin, end
        self.size = {}          # block start -> instructions in its latest translation
        self.block = None       # the block being read from in_asm
        self.inside = False
        self.done = False
        self.count = 0

    def lines(self, data):
        """Takes whole lines. Where they only run blocks already translated, and none at the
        end point, they are counted block by block without being taken apart."""
        if self.inside and b"IN:" not in data and b"Stopped" not in data and \
                self.end.marker() not in data:
            for pc, n in collections.Counter(self.TRACE_PC.findall(data)).items():
                self.count += self.block_size(int(pc, 16)) * n
            return
        for text in data.split(b"\n"):
            self.line(text)
            if self.done:
                return

    def block_size(self, pc):
        if pc not in self.size:
            raise NotMeasured("block at %#x ran before the log showed its instructions" % pc)
        return self.size[pc]

    def line(self, text):
        if text.startswith(b"Trace "):
            fields = text.split(b"[", 1)[1].split(b"]", 1)
            pc = int(fields[0].split(b"/", 2)[1], 16)
            symbol = fields[1].strip().decode("latin-1")
            if not self.inside:
                if not self.begin.at(pc, symbol):
                    return
                self.inside = True
            elif self.end.at(pc, symbol):
                self.done = True
                return
            self.count += self.block_size(pc)
        elif text.startswith(b"Stopped execution"):
            m = self.STOPPED.match(text)
            if self.inside and m:
                self.count -= self.size.get(int(m.group(1), 16), 0)
        elif text.startswith(b"IN:"):
            self.block = None
        elif text.startswith(b"0x"):
            m = self.INSN.match(text)
            if m:
                pc = int(m.group(1), 16)
                if self.block is None:
                    self.block = pc
                    self.size[pc] = 0
                if m.group(3):
                    self.size[self.block] += 1
        elif not text.strip():
            self.block = None


def count_in_log(command, counter):
    """Runs an emulator whose log (-D) goes to a pipe and feeds the log to the counter until it
    has its count or the emulator ends."""
    with tempfile.TemporaryDirectory(prefix="bench-loader-") as tmp:
        fifo = os.path.join(tmp, "log")
        os.mkfifo(fifo)
        proc = subprocess.Popen(command(fifo), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        deadline = time.monotonic() + TRACE_TIME_LIMIT
        rest = b""
        try:
            while not counter.done:
                if time.monotonic() > deadline:
                    raise NotMeasured("no count after %d s" % TRACE_TIME_LIMIT)
                ready, _, _ = select.select([fd], [], [], 0.5)
                chunk = os.read(fd, 1 << 22) if ready else b""
                if not chunk:
                    # No writer yet, or it has gone: it is done when the emulator is.
                    if proc.poll() is not None:
                        break
                    time.sleep(0.05)
                    continue
                data = rest + chunk
                cut = data.rfind(b"\n") + 1
                rest = data[cut:]
                counter.lines(data[:cut])
        finally:
            os.close(fd)
            if proc.poll() is None:
                proc.kill()
            _, err = proc.communicate()
        if not counter.done:
            raise NotMeasured("the emulator ended (status %s) before the end point%s"
                              % (proc.returncode, ": " + err.decode("latin-1")[-400:] if err else ""))
        return counter.count


# Every block translated with its instructions, and every block run, none chained to the next.
QEMU_LOG = ["-d", "in_asm,exec,nochain"]


# ---- the counts ---------------------------------------------------------------------------

def host_count_qemu(runner, bench, mode, payload):
    fn = "bench_unpack" if mode == "unpack" else "bench_zlib"
    counter = BlockCounter(Point(symbol=fn), Point(symbol="main"))
    return count_in_log(lambda log: [runner] + QEMU_LOG + ["-D", log, bench, mode, payload],
                        counter)


def host_count_callgrind(bench, mode, payload):
    fn = "bench_unpack" if mode == "unpack" else "bench_zlib"
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no",
                        "--toggle-collect=" + fn, "--callgrind-out-file=" + out,
                        bench, mode, payload],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out) as f:
            for line in f:
                m = re.match(r"(?:totals|summary):\s+(\d+)", line)
                if m:
                    return int(m.group(1))
    raise NotMeasured("no instruction count from callgrind")


def entry_count(mbloader, image):
    """Boots the image through the test boot loader, which enters the 32-bit entry at ENTRY32,
    and counts up to the first instruction at the load address: the kernel proper's entry."""
    qemu = shutil.which("qemu-system-i386")
    if not qemu:
        raise NotMeasured("qemu-system-i386 is missing")
    alignment = layout.Header(image).kernel_alignment
    load = max((ENTRY32 + alignment - 1) // alignment * alignment, MIN_LOAD_ADDRESS)
    counter = BlockCounter(Point(pc=ENTRY32), Point(pc=load))
    return count_in_log(lambda log: [qemu, "-m", "256M", "-display", "none", "-no-reboot",
                                     "-serial", "null", "-monitor", "none",
                                     "-device", "isa-debug-exit,iobase=%#x,iosize=4"
                                     % layout.constant("debug_exit_port"),
                                     "-kernel", mbloader, "-append", " -- ", "-initrd", image]
                        + QEMU_LOG + ["-D", log],
                        counter)


def main(argv):
    ap = argparse.ArgumentParser(usage=__doc__)
    ap.add_argument("--unpack-bench", required=True)
    ap.add_argument("--runner", default="")
    ap.add_argument("--mbloader")
    ap.add_argument("--image", nargs=2, action="append", default=[], metavar=("IMAGE", "PAYLOAD"))
    ap.add_argument("--payload", action="append", default=[])
    args = ap.parse_args(argv[1:])

    user_qemu = args.runner or shutil.which("qemu-i386-static") or shutil.which("qemu-i386")
    if user_qemu:
        host_tool = "QEMU user mode"
        host_count = lambda mode, payload: host_count_qemu(user_qemu, args.unpack_bench, mode, payload)
    elif shutil.which("valgrind"):
        host_tool = "callgrind"
        host_count = lambda mode, payload: host_count_callgrind(args.unpack_bench, mode, payload)
    else:
        host_tool = None

    def measure(what, fn):
        try:
            return fn(), None
        except NotMeasured as e:
            return None, "%s: not measured: %s" % (what, e)
        except subprocess.CalledProcessError as e:
            return None, "%s: not measured: %s failed (status %d)" % (what, e.cmd[0], e.returncode)

    targets = Targets()
    runs = [(image, payload) for image, payload in args.image] + [(None, p) for p in args.payload]
    for image, payload in runs:
        name = image or payload
        if not os.path.exists(payload) or (image and not os.path.exists(image)):
            print("%s: not built, skipped" % name)
            continue
        print(name)
        if host_tool is None:
            zlib = unpack = None
            note = ("no counter for 32-bit host programs here: neither QEMU's user-mode "
                    "emulator nor valgrind is installed")
            zlib_note, unpack_note = "zlib alone, unpack_kernel: not measured: " + note, None
        else:
            zlib, zlib_note = measure("zlib alone", lambda: host_count("zlib", payload))
            unpack, unpack_note = measure("unpack_kernel", lambda: host_count("unpack", payload))
        entry, entry_note = (None, None)
        if image:
            if not args.mbloader:
                entry_note = "entry32 -> kernel: not measured: no test boot loader given"
            else:
                entry, entry_note = measure("entry32 -> kernel",
                                            lambda: entry_count(args.mbloader, image))

        has_target = os.path.getsize(payload) >= NO_TARGET_BELOW

        def row(label, count, tool, against_zlib=True):
            if against_zlib and has_target and not (count and zlib):
                targets.unmeasured += 1
            if count is None:
                return
            ratio = ""
            if zlib and against_zlib:
                ratio = targets.ratio_text(count, zlib, has_target)
            print("  %-18s %14d instructions  (%s)%s" % (label, count, tool, ratio))

        row("zlib alone", zlib, host_tool, against_zlib=False)
        row("unpack_kernel", unpack, host_tool)
        if image:
            row("entry32 -> kernel", entry, "qemu-system-i386")
        for note in (zlib_note, unpack_note, entry_note):
            if note:
                print("  " + note)
    print(targets.summary())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
