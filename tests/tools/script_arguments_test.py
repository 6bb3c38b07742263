#!/usr/bin/env python3
"""The two commands' interface: they check their arguments before they configure or build
anything (a wrong one ends them with status 2 and says what is wrong), end with the status of
what failed, work from the checkout's real path when started through a symbolic link, and take
turns in a build folder.

Each script runs from a copy of the tree (the scripts and the emulated-machine tests' package
that scripts/boot.py uses) in which install-deps.sh, and on PATH cmake and qemu-system-i386,
are stand-ins that write down that they were called and from where, and exit with status 1
unless a case sets another or gives them something to do. run.sh checks its arguments before
install-deps.sh; test.sh checks its ctest arguments after it (it needs ctest's own list of
options), with the real ctest, which also runs the tests of a one-test fixture build folder."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

STAND_IN = """#!/bin/sh
# Stand-in for {name}: writes down its name and working folder; while the test holds it, waits
# for the test to release it; runs what the test gave it to do, and exits with the status set.
d="{dir}"
echo "{name} $PWD" >> "$d/calls"
if [ -e "$d/hold-{name}" ]; then
  n=0
  while [ ! -e "$d/release" ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n + 1)); done
fi
[ -e "$d/do-{name}" ] && . "$d/do-{name}"
exit "$(cat "$d/status-{name}" 2>/dev/null || echo 1)"
"""

# The layout file's values that scripts/boot.py reads (the build writes the real one).
LAYOUT = {"constants": {"debug_exit_port": 0xf4, "exit_status_checks_passed": 33,
                        "exit_status_checks_failed": 35, "exit_status_loader_error": 65}}
# A test that the fixture build folder holds, for ctest.
CTEST_FILE = 'add_test(fixture_test "/bin/true")\n' \
             'set_tests_properties(fixture_test PROPERTIES LABELS "unit")\n'
# What qemu-system-i386 prints on its standard error when it has caught SIGINT, before it
# exits with status 0.
QEMU_ON_SIGINT = "qemu-system-i386: terminating on signal 2 from pid 4242 (kill)"
INSTALL = "install-deps.sh"
QEMU = "qemu-system-i386"
WAIT = 30   # seconds a case waits at most for a script to get somewhere


class script_arguments(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        t = os.path.realpath(self.tmp.name)
        self.dir = t
        self.tree = os.path.join(t, "tree")
        scripts = os.path.join(self.tree, "scripts")
        bin_dir = os.path.join(t, "bin")
        os.makedirs(scripts)
        os.makedirs(bin_dir)
        for name in ("run.sh", "test.sh", "build_lock.sh", "ctest_args.py", "boot.py"):
            shutil.copy(os.path.join(SOURCE, "scripts", name), scripts)
        shutil.copytree(os.path.join(SOURCE, "tests", "support", "bootqemu"),
                        os.path.join(self.tree, "tests", "support", "bootqemu"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        for path in (os.path.join(scripts, INSTALL), os.path.join(bin_dir, "cmake"),
                     os.path.join(bin_dir, QEMU)):
            with open(path, "w") as f:
                f.write(STAND_IN.format(name=os.path.basename(path), dir=t))
            os.chmod(path, 0o755)
        build = os.path.join(self.tree, "build")
        os.makedirs(os.path.join(build, "tests", "support"))
        with open(os.path.join(build, "tests", "support", "boot_layout.json"), "w") as f:
            json.dump(LAYOUT, f)
        open(os.path.join(build, "bootimage"), "wb").close()
        with open(os.path.join(build, "CTestTestfile.cmake"), "w") as f:
            f.write(CTEST_FILE)
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        self.running = []

    def tearDown(self):
        self.stop_scripts()
        self.tmp.cleanup()

    def stop_scripts(self):
        """Ends the scripts started in the background, with what they started (a stand-in
        that a script left behind would keep its build folder's lock)."""
        for p in self.running:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
            p.wait()
        self.running = []

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def set_up_stand_in(self, name, status=None, do=None, hold=False):
        """A stand-in's exit status, the shell lines it runs first, and whether it waits for
        release() first."""
        if status is not None:
            self.write("status-" + name, "%d\n" % status)
        if do is not None:
            self.write("do-" + name, do + "\n")
        if hold:
            self.write("hold-" + name, "")

    def reset_stand_ins(self):
        """Every stand-in back to exiting with status 1 at once."""
        for name in os.listdir(self.dir):
            if name.startswith(("status-", "do-", "hold-")) or name == "release":
                os.remove(os.path.join(self.dir, name))

    def read(self, name):
        with open(os.path.join(self.dir, name)) as f:
            return f.read()

    def release(self):
        self.write("release", "")

    def calls(self):
        """(stand-in, working folder) of every call so far."""
        try:
            with open(os.path.join(self.dir, "calls")) as f:
                return [tuple(line.rstrip("\n").split(" ", 1)) for line in f]
        except FileNotFoundError:
            return []

    def called(self):
        return [name for name, _ in self.calls()]

    def clear_calls(self):
        if os.path.exists(os.path.join(self.dir, "calls")):
            os.remove(os.path.join(self.dir, "calls"))

    def command(self, name, args, tree=None):
        return ["bash", os.path.join(tree or self.tree, "scripts", name)] + args

    def run_script(self, name, args, tree=None):
        self.clear_calls()
        return subprocess.run(self.command(name, args, tree), capture_output=True, text=True,
                              env=self.env, cwd="/", timeout=60)

    def start_script(self, name, args, errors):
        """Starts a script in the background, its standard error to the file `errors`."""
        with open(os.path.join(self.dir, errors), "w") as err:
            p = subprocess.Popen(self.command(name, args), stdout=subprocess.DEVNULL,
                                 stderr=err, env=self.env, cwd="/", start_new_session=True)
        self.running.append(p)
        return p

    def wait_for(self, what, found, wrong=lambda: False):
        """Waits until found() holds; fails at once when wrong() holds first, and after WAIT
        seconds, with what it waited for."""
        deadline = time.monotonic() + WAIT
        while not found():
            if wrong() or time.monotonic() > deadline:
                self.fail("not seen %s: %s; stand-ins called: %s"
                          % ("before the run went on" if wrong() else "within %d s" % WAIT,
                             what, self.called()))
            time.sleep(0.1)

    def test_run_sh(self):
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
                    self.assertEqual(self.called(), [INSTALL], r.stderr)
                    self.assertEqual(r.returncode, 4, r.stderr)
                else:
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertEqual(r.stderr.splitlines()[0], message)
                    self.assertIn("usage: scripts/run.sh", r.stderr)
                    self.assertEqual(self.called(), [])

    def test_test_sh(self):
        self.set_up_stand_in(INSTALL, status=0)
        empty = "test: ctest option %s needs a value, not an empty one"
        attached = "test: ctest does not read '%s': give %s its value as the next argument"
        cases = [
            # arguments, expected message (None: accepted, so the configuration is reached)
            (["--bogus-option"], "test: unknown ctest option '--bogus-option' (ctest --help "
             "lists them)"),
            (["-L"], "test: ctest option -L needs a value"),
            (["-R", "name", "-E"], "test: ctest option -E needs a value"),
            (["unit"], "test: 'unit' is no ctest option, nor the value of one"),
            (["--host32-emulated", "-Lhost32"], "test: unknown ctest option '-Lhost32' (ctest "
             "--help lists them)"),
            # An empty pattern selects every test (-L, -I), none (-R) or excludes none (-E);
            # an empty count, time or file is no value either.
            (["-L", ""], empty % "-L"),
            (["--label-regex", ""], empty % "--label-regex"),
            (["-R", ""], empty % "-R"),
            (["-L", "unit", "-LE", ""], empty % "-LE"),
            (["-E", ""], empty % "-E"),
            (["-I", ""], empty % "-I"),
            (["-j", "", "-L", "unit"], empty % "-j"),
            (["--timeout", ""], empty % "--timeout"),
            (["--no-tests="], empty % "--no-tests"),
            # ctest passes over NAME=VALUE where it reads NAME VALUE, and selects every test.
            (["-L=unit"], attached % ("-L=unit", "-L")),
            (["--label-regex=unit"], attached % ("--label-regex=unit", "--label-regex")),
            (["--timeout=30"], attached % ("--timeout=30", "--timeout")),
            (["-L", "unit"], None),
            (["--host32-emulated", "-L", "host32"], None),
            (["-R", "^module_", "-LE", "e2e", "-j8", "--output-on-failure", "--timeout", "30",
              "--repeat", "until-fail:2", "-N", "--show-only=human"], None),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.run_script("test.sh", args)
                if message is None:
                    self.assertEqual(self.called(), [INSTALL, "cmake"], r.stderr)
                    self.assertEqual(r.returncode, 3, r.stderr)
                else:
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertEqual(r.stderr.splitlines()[0], message)
                    self.assertIn("usage: scripts/test.sh", r.stderr)
                    self.assertEqual(self.called(), [INSTALL])

    def test_endings(self):
        """How a run ends past its arguments: its status and the line that says why, whether
        started from the checkout or through a symbolic link to it (CMake always sees the real
        path)."""
        alias = os.path.join(self.dir, "alias")
        os.symlink(self.tree, alias)
        kill = "kill -KILL $$"
        cases = [
            # script, arguments, stand-ins: {name: (status, shell lines)}, status, a line shown
            ("run.sh", [], {INSTALL: (1, None)}, 4,
             "run: installing packages failed (scripts/install-deps.sh, status 1)"),
            ("test.sh", ["-L", "unit"], {INSTALL: (100, None)}, 4,
             "test: installing packages failed (scripts/install-deps.sh, status 100)"),
            # make ends a failed build with status 2, the status of a wrong argument.
            ("run.sh", [], {INSTALL: (0, None), "cmake": (2, None)}, 3,
             "run: the configuration failed (cmake, status 2)"),
            ("test.sh", [], {INSTALL: (0, None), "cmake": (2, None)}, 3,
             "test: the configuration failed (cmake, status 2)"),
            ("run.sh", ["--road", "32"],
             {INSTALL: (0, None), "cmake": (0, '[ "$1" = --build ] && exit 2')}, 3,
             "run: the build failed (cmake --build, status 2)"),
            ("run.sh", [], {INSTALL: (0, None), "cmake": (0, None),
                            QEMU: (1, 'echo "%s" >&2; exit 0' % QEMU_ON_SIGINT)}, 130,
             "run: qemu-system-i386 was ended by signal 2 (SIGINT)"),
            ("run.sh", [], {INSTALL: (0, None), "cmake": (0, None), QEMU: (1, kill)}, 137,
             "run: qemu-system-i386 was ended by signal 9 (SIGKILL)"),
            ("test.sh", ["-L", "nomatch"], {INSTALL: (0, None), "cmake": (0, None)}, 1,
             "No tests were found!!!"),
        ]
        for script, args, stand_ins, status, line in cases:
            for tree in (self.tree, alias):
                with self.subTest(script=script, args=args, stand_ins=stand_ins, tree=tree):
                    self.reset_stand_ins()
                    for name, (code, do) in stand_ins.items():
                        self.set_up_stand_in(name, code, do)
                    r = self.run_script(script, args, tree)
                    self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                    self.assertIn(line, (r.stdout + r.stderr).splitlines(), r.stdout + r.stderr)
                    cmake_folders = {folder for name, folder in self.calls() if name == "cmake"}
                    self.assertIn(cmake_folders, ({self.tree}, set()))

    def test_one_run_per_build_folder(self):
        """A second run in the same build folder waits, saying so in one line, while the
        first configures or builds, or boots; then it goes on. Another build folder does not
        wait."""
        waits = "%s: another run.sh or test.sh works in %s/; waiting until it has ended"
        cases = [
            # first run, the stand-in it is held in, second run, its line while it waits
            # (None: it goes on at once)
            (("run.sh", []), "cmake", ("run.sh", ["--road", "32"]), waits % ("run", "build")),
            (("run.sh", []), QEMU, ("run.sh", []), waits % ("run", "build")),
            (("test.sh", ["-L", "unit"]), "cmake", ("run.sh", []), waits % ("run", "build")),
            (("run.sh", []), "cmake", ("test.sh", ["-L", "unit"]), waits % ("test", "build")),
            (("test.sh", ["--host32-emulated", "-L", "host32"]), "cmake",
             ("test.sh", ["-L", "unit"]), None),
        ]
        for first, held, second, line in cases:
            with self.subTest(first=first, held=held, second=second):
                self.stop_scripts()
                self.reset_stand_ins()
                self.set_up_stand_in(INSTALL, status=0)
                # Held in the boot, the first run has built; its qemu stand-in then exits 1.
                if held == QEMU:
                    self.set_up_stand_in("cmake", status=0)
                self.set_up_stand_in(held, hold=True)
                self.clear_calls()
                one = self.start_script(*first, "first.err")
                self.wait_for("the first run in " + held, lambda: held in self.called())
                two = self.start_script(*second, "second.err")
                if line:
                    # The first run's cmake calls so far: a further one is the second's.
                    cmake_calls = self.called().count("cmake")
                    self.wait_for(repr(line), lambda: line in self.read("second.err"),
                                  lambda: self.called().count("cmake") > cmake_calls)
                else:
                    self.wait_for("the second run's cmake",
                                  lambda: self.called().count("cmake") == 2)
                self.release()
                # Past the build, a run ends with the qemu stand-in's status 1, else with the
                # cmake stand-in's failure.
                self.assertEqual(one.wait(60), 1 if held == QEMU else 3)
                self.assertEqual(two.wait(60), 1 if held == QEMU else 3)
                self.assertEqual(self.read("second.err").count("waiting"), 1 if line else 0)


if __name__ == "__main__":
    unittest.main()
