#!/usr/bin/env python3
"""The boot of scripts/run.sh, which hands over to it once the build is done: boots a build's
image in qemu-system-i386 on one road, copies COM1 to standard output as the machine prints
it, and says how the run ended. The machine is the emulated-machine tests' own
(tests/support/bootqemu), so a machine that has stopped for good ends the run at once, the way
it ends a test's wait.

usage: scripts/boot.py --build DIR --road bios|32|uefi [--cmdline=TEXT] [--workdir DIR]
                       [--ovmf-code FILE --ovmf-vars FILE] [--timeout SECONDS]
                       [-- LOADER_OPTION...]
  bios  SeaBIOS and QEMU's boot-protocol loader enter the real-mode setup of DIR/bootimage.
  32    the test boot loader (DIR/standin/loaders/mbloader.elf) loads DIR/bootimage, given the
        loader options (standin/loaders/mbloader.cpp).
  uefi  32-bit OVMF starts DIR/bootimage as an EFI application from WORKDIR/fat, the kernel
        command line as its load options; other files there stay.
--timeout: the seconds that a machine still running is given (default 600).
WORKDIR (default DIR/run-ROAD) holds COM1's file too, and the emulator's messages (qemu.txt),
which go to standard error as they come. The loader options are passed on as they are: run.sh
has checked them.

Exit status 0 when the stand-in kernel's checks passed. 1 when they failed, when the test boot
loader refused, when the emulator ended with another status, when the machine stopped for good
(its text screen's last lines and the reason are shown) and when it still ran after --timeout
seconds. 2 when standard output is closed, and on the UEFI road when its shell cannot pass the
kernel command line on as it is (tests/support/bootqemu/uefi.py: cmdline_refused).
128+N when the emulator was ended by signal N (it says so, with N's name), or the boot was
stopped by it: a stop signal (scripts/stop_signals: Ctrl-C's INT, TERM, HUP, Ctrl-\'s QUIT) is
passed on to the emulator as it is, and one line names it; 128+13 (SIGPIPE) when standard
output's reader has ended (the machine is ended then, as there is no one to show its serial
line to).
Started with the stop signals blocked (scripts/run.sh does so), it takes one that came before it
could take them as soon as it can.
"""
import argparse
import os
import re
import resource
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))

from bootqemu.machine import (Machine, MachineError, MachineStopped, StillRunning,  # noqa: E402
                              exit_status, multiboot)
from bootqemu.stop_signals import take_stop_signals  # noqa: E402
from bootqemu.uefi import cmdline_refused, ovmf_args  # noqa: E402

TIMEOUT = 600   # the default; only a machine still running meets it
STOP_GRACE = 10   # seconds the emulator is given to leave once a stop signal was passed on
SCREEN_LINES = 10   # the text screen's last rows that a stopped machine's run shows
EFI_NAME = "bootimage.efi"
# What the emulator's exit status says when a stand-in reported through the debug-exit device.
ENDINGS = (("checks_failed", "the kernel's checks FAILED"),
           ("loader_error", "the test boot loader refused to load the image"))


def say(text):
    print("run: " + text, file=sys.stderr, flush=True)


def road_files(args):
    """The files that args.road needs, by name."""
    files = {"layout": os.path.join(args.build, "tests", "support", "boot_layout.json"),
             "image": os.path.join(args.build, "bootimage")}
    if args.road == "32":
        files["mbloader"] = os.path.join(args.build, "standin", "loaders", "mbloader.elf")
    if args.road == "uefi":
        files.update(ovmf_code=args.ovmf_code, ovmf_vars=args.ovmf_vars)
    return files


def road_args(args, files, workdir):
    """The machine arguments that boot the build's image on args.road, and the links they name
    (Machine's links): (arguments, links)."""
    if args.road == "bios":
        return ["-kernel", os.path.abspath(files["image"]), "-append", args.cmdline], {}
    if args.road == "32":
        machine_args, links = multiboot(files["mbloader"], files["image"])
        return machine_args + [
            "-append", "%s -- %s" % (" ".join(args.loader_options), args.cmdline)], links
    refused = cmdline_refused(args.cmdline)
    if refused:
        say(refused)
        sys.exit(2)
    fat = os.path.join(workdir, "fat")
    os.makedirs(fat, exist_ok=True)
    shutil.copyfile(files["image"], os.path.join(fat, EFI_NAME))
    # The shell drops the blank after the program's name when nothing follows.
    command = EFI_NAME + " " + args.cmdline if args.cmdline else EFI_NAME
    return ovmf_args(files["ovmf_code"], files["ovmf_vars"], workdir, command)


class Stop:
    """The stop signals (bootqemu.stop_signals) that the boot takes: the first is passed on to
    the emulator as soon as it runs, which it ends (INT, TERM and HUP with a line of its own:
    emulator_signal); one that has not left STOP_GRACE seconds later is killed. Later ones
    change nothing. A signal sent to the boot's process group reaches the emulator itself as
    well."""

    def __init__(self):
        self.number = None
        self.proc = None
        self.passed_at = None
        take_stop_signals(self.take)

    def take(self, number, frame=None):
        if self.number is None:
            self.number = number
        self.pass_on()

    def emulator_runs(self, proc):
        """From now on a stop signal goes on to proc; one taken before goes now."""
        self.proc = proc
        self.pass_on()

    def pass_on(self):
        if self.number is None or self.proc is None or self.passed_at is not None:
            return
        self.passed_at = time.monotonic()
        if self.proc.returncode is None:
            try:
                os.kill(self.proc.pid, self.number)
            except ProcessLookupError:
                pass

    def __call__(self, machine):
        """Called with the machine while it runs: kills an emulator that was passed a stop
        signal and has not left within STOP_GRACE seconds."""
        if self.passed_at is not None and time.monotonic() > self.passed_at + STOP_GRACE:
            machine.proc.kill()


class FileCopy:
    """Called with the machine: copies to `out` what was written to the file at `path` since
    the last call."""

    def __init__(self, path, out):
        self.path = path
        self.out = out
        self.copied = 0
        self.last = b"\n"

    def __call__(self, machine=None):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.copied)
                data = f.read()
        except FileNotFoundError:
            return
        self.copied += len(data)
        self.last = data[-1:] or self.last
        self.out.write(data)
        self.out.flush()

    def end(self, machine=None):
        """Copies the rest; a line the file left open is ended, so that the run's own messages
        start on a line of their own."""
        self(machine)
        if self.last != b"\n":
            self.out.write(b"\n")
            self.out.flush()


class Copies:
    """The machine's COM1 to standard output and the emulator's own messages to standard
    error, both as they come: called with the machine, like each copy."""

    def __init__(self, copies):
        self.copies = copies

    def __call__(self, machine):
        for copy in self.copies:
            copy(machine)

    def end(self, machine):
        for copy in self.copies:
            copy.end(machine)


def emulator_signal(status, output):
    """The signal that ended the emulator, or None. It dies of one it does not catch (a
    negative status); one it catches (SIGINT, SIGTERM, SIGHUP) ends it with status 0 and a line
    of its own, "terminating on signal N"."""
    if status < 0:
        return -status
    m = re.search(r"terminating on signal (\d+)", output)
    return int(m.group(1)) if m else None


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "an unknown signal"


def show_screen(machine):
    """The text screen's last non-empty rows, to standard error."""
    try:
        rows = machine.screen_lines()[-SCREEN_LINES:]
    except (MachineError, OSError) as e:
        say("the text screen cannot be read: %s" % e)
        return
    if not rows:
        say("the text screen shows no text")
        return
    say("the text screen's last lines:")
    print("\n".join("  " + row for row in rows), file=sys.stderr, flush=True)


def boot(args, stop):
    """Boots and waits; returns the exit status. stop: the stop signals taken."""
    files = road_files(args)
    missing = [path for path in files.values() if not os.path.isfile(path)]
    if missing:
        say("missing: %s" % ", ".join(missing))
        return 1
    os.environ["BOOT_LAYOUT"] = files["layout"]
    workdir = args.workdir or os.path.join(args.build, "run-" + args.road)
    os.makedirs(workdir, exist_ok=True)
    # The emulator's messages go to a file, for its ending to be read from them too.
    emulator_path = os.path.join(workdir, "qemu.txt")
    machine_args, links = road_args(args, files, workdir)
    machine_args = ["-monitor", "none"] + machine_args
    if stop.number is not None:
        return 1   # main() says that it was stopped
    with open(emulator_path, "wb") as emulator_output, \
            Machine(machine_args, workdir=workdir, emulator_output=emulator_output,
                    links=links) as m:
        stop.emulator_runs(m.proc)
        copy = Copies([FileCopy(m.serial_path, sys.stdout.buffer),
                       FileCopy(emulator_path, sys.stderr.buffer)])

        def watch(machine):
            copy(machine)
            stop(machine)

        try:
            status, _ = m.wait_exit(args.timeout, statuses=None, watch=watch)
        except (MachineStopped, StillRunning) as e:
            copy.end(m)
            show_screen(m)
            if isinstance(e, MachineStopped):
                say("the machine stopped for good: " + e.reason)
            else:
                say("no exit from the machine within %d s" % args.timeout)
            return 1
        except MachineError as e:
            copy.end(m)
            say("the machine could not be watched: %s" % e)
            return 1
        copy.end(m)
    with open(emulator_path, "rb") as f:
        number = emulator_signal(status, f.read().decode("latin-1"))
    # A stop signal taken is named once: by this line when it was the one that ended the
    # emulator, else by main().
    if number is not None and stop.number in (None, number):
        say("qemu-system-i386 was ended by signal %d (%s)" % (number, signal_name(number)))
        return 128 + number
    if status == exit_status("checks_passed"):
        print("run: the kernel's checks passed", flush=True)
        return 0
    for name, text in ENDINGS:
        if status == exit_status(name):
            say(text)
            return 1
    say("qemu-system-i386 ended with status %d" % status)
    return 1


def main():
    parser = argparse.ArgumentParser(description="Boots a build's image (scripts/run.sh).")
    parser.add_argument("--build", required=True, help="the build folder")
    parser.add_argument("--road", required=True, choices=("bios", "32", "uefi"))
    parser.add_argument("--cmdline", default="console=ttyS0", help="the kernel command line")
    parser.add_argument("--workdir", help="default: BUILD/run-ROAD")
    parser.add_argument("--ovmf-code", default="/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd")
    parser.add_argument("--ovmf-vars", default="/usr/share/OVMF/OVMF32_VARS_4M.fd")
    parser.add_argument("--timeout", type=int, default=TIMEOUT,
                        help="seconds given to a machine that still runs (default %d)" % TIMEOUT)
    parser.add_argument("loader_options", nargs="*", help="the test boot loader's (road 32)")
    # First of all, as a stop signal may have come while the program started.
    stop = Stop()
    args = parser.parse_args()
    if args.loader_options and args.road != "32":
        parser.error("loader options go with --road 32")
    if sys.stdout is None:
        say("standard output is closed; give it a file, or /dev/null to throw the output away")
        return 2
    # The emulator is passed Ctrl-\'s QUIT as it is, which ends it with a core dump by
    # default: none is left behind.
    resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
    try:
        status = boot(args, stop)
    except BrokenPipeError:
        # The machine has been ended with the boot's `with`. What is still to be written goes
        # nowhere, not into an error at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        say("standard output is gone (its reader has ended); the machine was ended")
        return 128 + signal.SIGPIPE
    if stop.number is not None and status != 128 + stop.number:
        say("stopped by signal %d (%s)" % (stop.number, signal_name(stop.number)))
        return 128 + stop.number
    return status


if __name__ == "__main__":
    sys.exit(main())
