#!/usr/bin/env python3
"""The run command's boot (scripts/boot.py, what scripts/run.sh runs once the build is done),
run on this build: what it prints and its exit status when the kernel's checks pass (with the
longest command line too), when the test boot loader refuses an option, when the machine stops
for good without an exit, and when a stop signal reaches the run while the machine runs; and
that it copies COM1 as the machine prints it. The UEFI road, which needs OVMF: run_uefi_cases.py.

usage: run_cases.py --list | CASE --boot F --build D --workdir D
"""
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

from bootqemu.cases import main
from bootqemu.machine import MENU_PROMPT, STOP_TIMEOUT
from bootqemu.report import number, parse_report, text

PASSED = "run: the kernel's checks passed"
REFUSED = "run: the test boot loader refused to load the image"
STOPPED = "run: the machine stopped for good: "
UNSEEN = "run: no exit from the machine within "
# What a case that expects a stop gives the boot, whose own --timeout is STOP_TIMEOUT: its
# start, the looks that find the stop and the screen it shows take seconds.
STOP_LIMIT = STOP_TIMEOUT + 30
SIGNAL_LIMIT = 60   # seconds a boot is given to end once it has been sent a stop signal


class RunBoot(unittest.TestCase):
    """Runs the boot with args as options() gives them."""

    def boot_command(self, name, road, options=(), cmdline="console=ttyS0", timeout=None):
        """The boot's command line; timeout: its --timeout, if any."""
        workdir = os.path.join(self.args.workdir, name)
        ovmf = []
        if getattr(self.args, "ovmf_code", None):
            ovmf = ["--ovmf-code", self.args.ovmf_code, "--ovmf-vars", self.args.ovmf_vars]
        limit = ["--timeout", str(timeout)] if timeout else []
        return ([sys.executable, self.args.boot, "--build", self.args.build, "--road", road,
                 "--workdir", workdir, "--cmdline=" + cmdline] + ovmf + limit
                + ["--"] + list(options))

    def run_boot(self, name, road, options=(), cmdline="console=ttyS0", timeout=None,
                 limit=None):
        """Runs the boot; returns (exit status, standard output, standard error), COM1's line
        ends (CR LF) turned into LF. limit: the seconds after which the boot is ended, with its
        machine (the status is then None)."""
        with subprocess.Popen(self.boot_command(name, road, options, cmdline, timeout),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, start_new_session=True) as proc:
            try:
                out, err = proc.communicate(timeout=limit)
                status = proc.returncode
            except subprocess.TimeoutExpired:
                end_boot(proc)
                out, err = proc.communicate()
                status = None
            except BaseException:
                # A stopped test (Ctrl-C) ends its boot, which runs as a session of its own.
                end_boot(proc)
                raise
        return (status, out.decode("latin-1").replace("\r\n", "\n"), err.decode("latin-1"))

    def assert_checks_pass(self, road, program=""):
        """COM1 (the kernel's report, with the command line it got) goes to standard output,
        then the passed checks, with status 0. program: what the command line that the kernel
        gets starts with besides the one given."""
        status, out, err = self.run_boot("pass_" + road, road, cmdline="console=ttyS0 run_case")
        self.assertEqual(status, 0, out + err)
        report = parse_report(out)
        self.assertEqual(report["checks"], "pass")
        self.assertEqual(text(report, "cmdline"), program + "console=ttyS0 run_case")
        self.assertEqual(out.splitlines()[-1], PASSED)


def end_boot(proc):
    """Ends a boot started as a session of its own, and its machine: TERM (the boot ends the
    machine), then KILL for the whole group."""
    for number, wait in ((signal.SIGTERM, 30), (signal.SIGKILL, 0)):
        try:
            os.killpg(proc.pid, number)
        except ProcessLookupError:
            return
        try:
            proc.wait(wait)
        except subprocess.TimeoutExpired:
            pass


def group_left(group):
    """True while a process of the process group runs."""
    try:
        os.killpg(group, 0)
        return True
    except ProcessLookupError:
        return False


class Run(RunBoot):
    def test_checks_pass(self):
        for road in ("bios", "32"):
            with self.subTest(road):
                self.assert_checks_pass(road)

    def test_loader_refuses_option(self):
        """An option whose number the test boot loader cannot read: its message names the
        option as given, and the run says the loader refused."""
        cases = (
            # option, the loader's message
            ("load=xyz", "bad number in option load=xyz"),
            ("align=0x4g", "bad number in option align=0x4g"),
            ("fill=0x2000000-0x2z00000", "bad number in option fill=0x2000000-0x2z00000"),
            ("load=", "number expected in option load="),
            ("load=0x100000000", "number past 32 bits in option load=0x100000000"),
        )
        for option, message in cases:
            with self.subTest(option):
                status, out, err = self.run_boot("refused_" + option.replace("=", "_"), "32",
                                                 ["keep_segments", option])
                self.assertEqual(status, 1, out + err)
                self.assertIn("mbloader: %s\n" % message, out)
                self.assertIn(REFUSED, err)
                self.assertNotIn(STOPPED, err)

    def test_longest_cmdline(self):
        """The longest kernel command line that scripts/run.sh lets through (one argument of 32
        pages, --cmdline= included) reaches the kernel whole on every road, the test boot
        loader's included, and the kernel cuts it and says so."""
        longest = 32 * os.sysconf("SC_PAGE_SIZE") - 1 - len("--cmdline=")
        cmdline = "console=ttyS0 long_line "
        cmdline += "".join(" " if i % 100 == 99 else "w"
                           for i in range(longest - len(cmdline) - 5)) + " last"
        for road in ("bios", "32"):
            with self.subTest(road):
                status, out, err = self.run_boot("longest_" + road, road, cmdline=cmdline)
                self.assertEqual(status, 0, out[-4000:] + err)
                report = parse_report(out)
                self.assertEqual(number(report, "cmdline_length"), len(cmdline))
                self.assertEqual(report.get("cmdline_truncated"), "1")
                shown = text(report, "cmdline")
                self.assertEqual(shown, cmdline[:len(shown)])

    def test_machine_stopped(self):
        """A machine that halts for good, with what it says only on its text screen, ends the
        run with that screen's lines, the reason and status 1, not with a wait for an exit. A
        stop that goes unseen ends the test with its case: the case after it would wait out its
        limit as well."""
        cases = (
            # name, road, loader options, kernel command line, on the screen
            ("loader_refusal", "32", ["align=3"], "console=ttyS0",
             "Destination address inappropriately aligned"),
            # The stand-in kernel stays, halted, after its report.
            ("kernel_holds", "bios", [], "console=ttyS0 standin_hold",
             "stand-in kernel: report sent, checks passed"),
        )
        for name, road, options, cmdline, screen in cases:
            unseen = None
            with self.subTest(name):
                started = time.monotonic()
                status, out, err = self.run_boot("stopped_" + name, road, options, cmdline,
                                                 timeout=STOP_TIMEOUT, limit=STOP_LIMIT)
                if status is None or UNSEEN in err:
                    unseen = time.monotonic() - started
                self.assertEqual(status, 1, out + err)
                self.assertIn("run: the text screen's last lines:\n", err)
                shown = err.split("run: the text screen's last lines:\n", 1)[1]
                self.assertIn(screen, shown)
                self.assertIn(STOPPED, err)
                self.assertIn("the processor halted", err.split(STOPPED, 1)[1])
            if unseen is not None:
                self.fail("%s: the stop went unseen for %.0f s (the boot %s); the cases after "
                          "it are not run" % (name, unseen, "was ended then" if status is None
                                              else "ended with a wait that ran out"))

    def test_stopped_by_signal(self):
        """A stop signal that reaches the run while its machine runs (Ctrl-C's INT, Ctrl-\\'s
        QUIT and a closed terminal's HUP reach its process group, kill -TERM or -QUIT the run
        alone) is passed on to the machine, which ends; the run says so with 128+N, and neither
        a process of it nor its QMP socket's temporary folder is left."""
        cases = (
            # signal, sent to the run's process group (else to the run alone)
            (signal.SIGINT, True),
            (signal.SIGTERM, False),
            (signal.SIGHUP, True),
            (signal.SIGQUIT, True),
            (signal.SIGQUIT, False),
        )
        for number, group in cases:
            with self.subTest(signal=number.name, group=group):
                name = "signal_" + number.name
                tmpdir = os.path.join(self.args.workdir, name + ".tmp")
                shutil.rmtree(tmpdir, ignore_errors=True)
                os.makedirs(tmpdir)
                with open(os.path.join(self.args.workdir, name + ".stderr"), "w+b") as err, \
                        subprocess.Popen(self.boot_command(name, "bios",
                                                           cmdline="console=ttyS0 "
                                                           "earlyprintk=serial vga=ask"),
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=err, start_new_session=True,
                                         env=dict(os.environ, TMPDIR=tmpdir)) as proc:
                    # A boot still there a minute after the signal is ended, which ends the
                    # reading too.
                    limit = threading.Timer(SIGNAL_LIMIT, end_boot, [proc])
                    try:
                        # The video menu waits 30 s for a key: the machine runs.
                        out = b""
                        for line in proc.stdout:
                            out += line
                            if MENU_PROMPT.encode() in line:
                                if group:
                                    os.killpg(proc.pid, number)
                                else:
                                    proc.send_signal(number)
                                limit.start()
                                break
                        out += proc.stdout.read()
                        status = proc.wait()
                    finally:
                        limit.cancel()
                        left = group_left(proc.pid)
                        if left:
                            end_boot(proc)
                    err.seek(0)
                    said = err.read().decode("latin-1")
                out = out.decode("latin-1")
                self.assertIn(MENU_PROMPT, out, said)
                self.assertEqual(status, 128 + number, out + said)
                self.assertIn("run: qemu-system-i386 was ended by signal %d (%s)"
                              % (number, number.name), said.splitlines())
                self.assertFalse(left, "a process of the run was left")
                self.assertEqual(os.listdir(tmpdir), [])

    def test_serial_copied_as_printed(self):
        """What COM1 shows reaches standard output while the machine runs on: the setup's video
        menu is there while the machine still waits at it, before its COM1 holds the kernel's
        report."""
        name = "serial_as_printed"
        serial = os.path.join(self.args.workdir, name, "serial.txt")
        os.makedirs(os.path.dirname(serial), exist_ok=True)
        with open(os.path.join(self.args.workdir, name + ".stderr"), "w+b") as err, \
                subprocess.Popen(self.boot_command(name, "bios",
                                                   cmdline="console=ttyS0 earlyprintk=serial "
                                                   "vga=ask"),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=err) as proc:
            # Line by line as the boot writes them; its own time limit ends it.
            lines, com1_at_prompt = [], None
            for line in proc.stdout:
                lines.append(line.decode("latin-1").replace("\r\n", "\n"))
                if com1_at_prompt is None and MENU_PROMPT in lines[-1]:
                    with open(serial, "rb") as f:
                        com1_at_prompt = f.read().decode("latin-1")
            status = proc.wait()
            err.seek(0)
            said = err.read().decode("latin-1")
        out = "".join(lines)
        self.assertEqual(status, 0, out + said)
        self.assertIsNotNone(com1_at_prompt, "the menu never showed:\n" + out + said)
        self.assertFalse("report-begin" in com1_at_prompt,
                         "the menu reached standard output only after the machine went on")
        self.assertLess(out.index(MENU_PROMPT), out.index("report-begin"))


def options(parser, ovmf=False):
    parser.add_argument("--boot", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--workdir", required=True)
    if ovmf:
        parser.add_argument("--ovmf-code", required=True)
        parser.add_argument("--ovmf-vars", required=True)


if __name__ == "__main__":
    sys.exit(main(Run, options))
