#!/usr/bin/env python3
"""The two commands check their arguments before they configure or build anything: a wrong one
ends them with status 2 and says what is wrong. Each script runs from a copy of the tree in
which install-deps.sh, and on PATH cmake and qemu-system-i386, are stand-ins that write down
that they were called; install-deps.sh fails for run.sh, which checks before it, and succeeds for
test.sh, which checks its ctest arguments after it (it needs ctest's own list of options)."""
import os
import shutil
import subprocess
import tempfile
import unittest

SCRIPTS = os.path.join(os.path.dirname(__file__), "..", "..", "scripts")

STAND_IN = """#!/bin/sh
echo "$(basename "$0")" >> "{calls}"
exit {status}
"""


class script_arguments(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        t = self.tmp.name
        self.calls = os.path.join(t, "calls")
        self.scripts = os.path.join(t, "tree", "scripts")
        self.stand_ins = os.path.join(t, "bin")
        os.makedirs(self.scripts)
        os.makedirs(self.stand_ins)
        for name in ("run.sh", "test.sh", "ctest_args.py"):
            shutil.copy(os.path.join(SCRIPTS, name), self.scripts)
        for name in ("cmake", "qemu-system-i386"):
            self.stand_in(os.path.join(self.stand_ins, name), 1)
        self.env = dict(os.environ, PATH=self.stand_ins + os.pathsep + os.environ["PATH"])

    def tearDown(self):
        self.tmp.cleanup()

    def stand_in(self, path, status):
        with open(path, "w") as f:
            f.write(STAND_IN.format(calls=self.calls, status=status))
        os.chmod(path, 0o755)

    def called(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as f:
            return f.read().split()

    def run_script(self, name, args):
        if os.path.exists(self.calls):
            os.remove(self.calls)
        return subprocess.run(["bash", os.path.join(self.scripts, name)] + args,
                              capture_output=True, text=True, env=self.env, timeout=60)

    def test_run_sh(self):
        self.stand_in(os.path.join(self.scripts, "install-deps.sh"), 1)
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
                r = self.run_script("run.sh", args)
                if message is None:
                    self.assertEqual(self.called(), ["install-deps.sh"], r.stderr)
                    self.assertEqual(r.returncode, 1, r.stderr)
                else:
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertEqual(r.stderr.splitlines()[0], message)
                    self.assertIn("usage: scripts/run.sh", r.stderr)
                    self.assertEqual(self.called(), [])

    def test_test_sh(self):
        self.stand_in(os.path.join(self.scripts, "install-deps.sh"), 0)
        cases = [
            # arguments, expected message (None: accepted, so the configuration is reached)
            (["--bogus-option"], "test: unknown ctest option '--bogus-option' (ctest --help "
             "lists them)"),
            (["-L"], "test: ctest option -L needs a value"),
            (["-R", "name", "-E"], "test: ctest option -E needs a value"),
            (["unit"], "test: 'unit' is no ctest option, nor the value of one"),
            (["--host32-emulated", "-Lhost32"], "test: unknown ctest option '-Lhost32' (ctest "
             "--help lists them)"),
            (["-L", "unit"], None),
            (["--host32-emulated", "-L", "host32"], None),
            (["-R", "^module_", "-LE", "e2e", "-j8", "--output-on-failure", "--timeout=30",
              "--repeat", "until-fail:2", "-N"], None),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.run_script("test.sh", args)
                if message is None:
                    self.assertEqual(self.called(), ["install-deps.sh", "cmake"], r.stderr)
                    self.assertEqual(r.returncode, 1, r.stderr)
                else:
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertEqual(r.stderr.splitlines()[0], message)
                    self.assertIn("usage: scripts/test.sh", r.stderr)
                    self.assertEqual(self.called(), ["install-deps.sh"])


if __name__ == "__main__":
    unittest.main()
