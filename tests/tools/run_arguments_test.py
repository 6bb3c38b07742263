#!/usr/bin/env python3
"""scripts/run.sh checks its arguments before it installs or builds anything: a wrong one ends it
with status 2 and says what is wrong, and nothing has been started. The script runs from a copy
of the tree in which install-deps.sh, and on PATH cmake, qemu-system-i386 and timeout, are
stand-ins that write down that they were called and fail."""
import os
import shutil
import subprocess
import tempfile
import unittest

RUN_SH = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "run.sh")

STAND_IN = """#!/bin/sh
echo "$(basename "$0")" >> "{calls}"
exit 1
"""


class run_arguments(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        t = self.tmp.name
        self.calls = os.path.join(t, "calls")
        scripts = os.path.join(t, "tree", "scripts")
        stand_ins = os.path.join(t, "bin")
        os.makedirs(scripts)
        os.makedirs(stand_ins)
        self.run_sh = os.path.join(scripts, "run.sh")
        shutil.copy(RUN_SH, self.run_sh)
        for path in [os.path.join(scripts, "install-deps.sh")] + [
                os.path.join(stand_ins, p) for p in ("cmake", "qemu-system-i386", "timeout")]:
            with open(path, "w") as f:
                f.write(STAND_IN.format(calls=self.calls))
            os.chmod(path, 0o755)
        self.env = dict(os.environ, PATH=stand_ins + os.pathsep + os.environ["PATH"])

    def tearDown(self):
        self.tmp.cleanup()

    def called(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as f:
            return f.read().split()

    def test_cases(self):
        needs_road = "run: --road needs bios, 32 or uefi"
        road_32 = "run: loader options go with --road 32"
        options = "(load=ADDR keep_segments sentinel plant align=N setup_data fill=START-END)"
        cases = [
            # arguments, expected message (None: accepted, so the install step is reached)
            (["--road", "bogus"], "run: unknown road 'bogus' (bios, 32 or uefi)"),
            (["--road", ""], "run: unknown road '' (bios, 32 or uefi)"),
            (["--road"], needs_road),
            (["--road", "--", "console=ttyS0"], needs_road),
            (["keep_segments"], road_32),
            (["--road", "uefi", "load=0x200000"], road_32),
            (["load=0x200000", "--road", "bios"], road_32),
            (["--verbose"], "run: unknown option '--verbose'"),
            (["--road", "32", "nonsense"], "run: unknown loader option 'nonsense' " + options),
            (["--road", "32", "load=0x200000", "load"], "run: unknown loader option 'load' "
             + options),
            (["--road", "32", "Sentinel"], "run: unknown loader option 'Sentinel' " + options),
            (["--road", "32", "keep_segments", "align=0", "--", "quiet"], None),
            (["load=0x200000", "--road", "32"], None),
            (["--road", "32", "sentinel", "plant", "setup_data", "fill=0x100000-0x200000"], None),
            (["--", "--road", "bogus"], None),  # the kernel's command line is not checked
        ]
        for args, message in cases:
            with self.subTest(args=args):
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                r = subprocess.run(["bash", self.run_sh] + args, capture_output=True, text=True,
                                   env=self.env, timeout=60)
                if message is None:
                    self.assertEqual(self.called(), ["install-deps.sh"], r.stderr)
                    self.assertEqual(r.returncode, 1, r.stderr)
                else:
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertEqual(r.stderr.splitlines()[0], message)
                    self.assertIn("usage: scripts/run.sh", r.stderr)
                    self.assertEqual(self.called(), [])


if __name__ == "__main__":
    unittest.main()
