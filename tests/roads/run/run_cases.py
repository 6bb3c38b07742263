#!/usr/bin/env python3
"""The run command's boot (scripts/boot.py, what scripts/run.sh runs once the build is done),
run on this build: what it prints and its exit status when the kernel's checks pass, when the
test boot loader refuses an option, and when the machine stops for good without an exit. The
UEFI road, which needs OVMF: run_uefi_cases.py.

usage: run_cases.py --list | CASE --boot F --build D --workdir D
"""
import os
import subprocess
import sys
import unittest

from bootqemu.cases import main
from bootqemu.report import parse_report, text

PASSED = "run: the kernel's checks passed"
REFUSED = "run: the test boot loader refused to load the image"
STOPPED = "run: the machine stopped for good: "


class RunBoot(unittest.TestCase):
    """Runs the boot with args as options() gives them."""

    def run_boot(self, name, road, options=(), cmdline="console=ttyS0"):
        """Runs the boot; returns (exit status, standard output, standard error), COM1's line
        ends (CR LF) turned into LF."""
        workdir = os.path.join(self.args.workdir, name)
        ovmf = []
        if getattr(self.args, "ovmf_code", None):
            ovmf = ["--ovmf-code", self.args.ovmf_code, "--ovmf-vars", self.args.ovmf_vars]
        r = subprocess.run([sys.executable, self.args.boot, "--build", self.args.build,
                            "--road", road, "--workdir", workdir, "--cmdline=" + cmdline]
                           + ovmf + ["--"] + list(options),
                           stdin=subprocess.DEVNULL, capture_output=True)
        return (r.returncode, r.stdout.decode("latin-1").replace("\r\n", "\n"),
                r.stderr.decode("latin-1"))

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

    def test_machine_stopped(self):
        """A machine that halts for good, with what it says only on its text screen, ends the
        run with that screen's lines, the reason and status 1, not with a wait for an exit."""
        cases = (
            # name, road, loader options, kernel command line, on the screen
            ("loader_refusal", "32", ["align=3"], "console=ttyS0",
             "Destination address inappropriately aligned"),
            # The stand-in kernel stays, halted, after its report.
            ("kernel_holds", "bios", [], "console=ttyS0 standin_hold",
             "stand-in kernel: report sent, checks passed"),
        )
        for name, road, options, cmdline, screen in cases:
            with self.subTest(name):
                status, out, err = self.run_boot("stopped_" + name, road, options, cmdline)
                self.assertEqual(status, 1, out + err)
                self.assertIn("run: the text screen's last lines:\n", err)
                shown = err.split("run: the text screen's last lines:\n", 1)[1]
                self.assertIn(screen, shown)
                self.assertIn(STOPPED, err)
                self.assertIn("the processor halted", err.split(STOPPED, 1)[1])


def options(parser, ovmf=False):
    parser.add_argument("--boot", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--workdir", required=True)
    if ovmf:
        parser.add_argument("--ovmf-code", required=True)
        parser.add_argument("--ovmf-vars", required=True)


if __name__ == "__main__":
    sys.exit(main(Run, options))
