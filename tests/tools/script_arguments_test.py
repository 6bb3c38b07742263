#!/usr/bin/env python3
"""The two commands' interface: they check their arguments before they configure or build
anything (a wrong one ends them with status 2 and says what is wrong), end with the status of
what failed, work from the checkout's real path when started through a symbolic link, take
turns in a build folder, and when stopped by a signal or by their output's reader leaving, end
what they started and say so.

Each script runs from a copy of the tree (the scripts and the emulated-machine tests' package
that scripts/boot.py uses) in which install-deps.sh, and on PATH cmake, qemu-system-i386 and
the fixture build folder's one test, are stand-ins that write down that they were called, as
which process and from where, and exit with status 1 unless a case sets another or gives them
something to do. run.sh checks its arguments before install-deps.sh; test.sh checks its ctest
arguments after it (it needs ctest's own list of options), with the real ctest, which also runs
the fixture build folder's test. The real install-deps.sh runs on its own, with stand-ins for
the package tools and the compiler."""
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))

from bootqemu.cases import Stopped, stop_on_signals  # noqa: E402

STAND_IN = """#!/bin/sh
# Stand-in for {name}: writes down its name, process and working folder; runs what the test
# gave it to do first; while the test holds it (at any call, or at the one whose first argument
# the hold names), waits for the test to release it; runs what the test gave it to do, and
# exits with the status set.
d="{dir}"
echo "{name} $$ $PWD" >> "$d/calls"
[ -e "$d/first-{name}" ] && . "$d/first-{name}"
hold="$d/hold-{name}"
if [ -e "$hold" ] && {{ [ ! -s "$hold" ] || [ "$1" = "$(cat "$hold")" ]; }}; then
  n=0
  while [ ! -e "$d/release" ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n + 1)); done
fi
[ -e "$d/do-{name}" ] && . "$d/do-{name}"
exit "$(cat "$d/status-{name}" 2>/dev/null || echo 1)"
"""
# What qemu-system-i386 does on a stop signal: on INT, TERM and HUP it says so on its standard
# error and exits with status 0; QUIT, which it does not catch, ends it.
QEMU_ON_SIGNALS = "\n".join(
    ["trap 'echo \"qemu-system-i386: terminating on signal %d from pid 4242 (kill)\" >&2; "
     "exit 0' %s" % (number, name) for name, number in (("INT", 2), ("TERM", 15), ("HUP", 1))]
    + ["trap 'trap - QUIT; kill -QUIT $$' QUIT"])
# Loaded by every Python program that the scripts start (the case puts it on PYTHONPATH): holds
# the program whose file name hold-python3 gives as it starts, before its first line, until the
# test releases it, and writes down that it was held.
PYTHON_HOLD = """import os, sys, time
d = {dir!r}
try:
    with open(os.path.join(d, "hold-python3")) as f:
        held = f.read()
except FileNotFoundError:
    held = None
if held == os.path.basename(sys.argv[0]):
    with open(os.path.join(d, "calls"), "a") as f:
        f.write("python3 %d %s\\n" % (os.getpid(), os.getcwd()))
    while not os.path.exists(os.path.join(d, "release")):
        time.sleep(0.1)
"""

# The layout file's values that scripts/boot.py reads (the build writes the real one).
LAYOUT = {"constants": {"debug_exit_port": 0xf4, "exit_status_checks_passed": 33,
                        "exit_status_checks_failed": 35, "exit_status_loader_error": 65}}
# The fixture build folder's test, for ctest: a stand-in.
FIXTURE_TEST = "fixture_test"
CTEST_FILE = 'add_test(fixture_test "{path}")\n' \
             'set_tests_properties(fixture_test PROPERTIES LABELS "unit")\n'
# What qemu-system-i386 prints on its standard error when it has caught SIGINT, before it
# exits with status 0.
QEMU_ON_SIGINT = "qemu-system-i386: terminating on signal 2 from pid 4242 (kill)"
INSTALL = "install-deps.sh"
QEMU = "qemu-system-i386"
WAIT = 30   # seconds a case waits at most for a script to get somewhere


def session_processes(session):
    """The processes, but zombies, of a session: (pid, command line)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
            with open("/proc/%s/cmdline" % name, "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        if fields[0] != "Z" and int(fields[3]) == session:
            found.append((int(name), cmdline))
    return found


# The scripts that the cases have started in the background and not yet ended: a stop signal
# to the test does not reach them (each runs as a session of its own), so it ends them first.
started = []


def end_started():
    for p in started:
        end_session(p.pid)


def end_session(session):
    """Kills every process of a session: a script that a case stopped runs its steps as process
    groups of their own, and a stand-in left behind would keep its build folder's lock."""
    for pid, _ in session_processes(session):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def signal_waits(pid, number):
    """True when signal `number` waits, blocked, for process pid to take it, or pid has ended
    (what the signal did then is for the case to find out)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            fields = dict(line.split(":", 1) for line in f)
    except OSError:
        return True
    if fields["State"].split()[0] in ("Z", "X"):
        return True
    pending = int(fields["ShdPnd"], 16) | int(fields["SigPnd"], 16)
    return bool(pending >> (number - 1) & 1)


def words(size):
    """Words that the shell joins into a command line of `size` bytes."""
    return "".join(" " if i % 100 == 99 and i < size - 1 else "w" for i in range(size)).split()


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
        for name in ("run.sh", "test.sh", "steps.sh", "ctest_args.py", "boot.py",
                     "stop_signals", "stop_signals.sh"):
            shutil.copy(os.path.join(SOURCE, "scripts", name), scripts)
        shutil.copytree(os.path.join(SOURCE, "tests", "support", "bootqemu"),
                        os.path.join(self.tree, "tests", "support", "bootqemu"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        for path in (os.path.join(scripts, INSTALL), os.path.join(bin_dir, "cmake"),
                     os.path.join(bin_dir, QEMU), os.path.join(bin_dir, FIXTURE_TEST)):
            with open(path, "w") as f:
                f.write(STAND_IN.format(name=os.path.basename(path), dir=t))
            os.chmod(path, 0o755)
        # python3 is a script that starts the interpreter, as on hosts with several Pythons
        # side by side: the scripts must not take the wrapper for the program it starts.
        with open(os.path.join(bin_dir, "python3"), "w") as f:
            f.write('#!/bin/sh\nexec "%s" "$@"\n' % sys.executable)
        os.chmod(os.path.join(bin_dir, "python3"), 0o755)
        build = os.path.join(self.tree, "build")
        os.makedirs(os.path.join(build, "tests", "support"))
        with open(os.path.join(build, "tests", "support", "boot_layout.json"), "w") as f:
            json.dump(LAYOUT, f)
        open(os.path.join(build, "bootimage"), "wb").close()
        with open(os.path.join(build, "CTestTestfile.cmake"), "w") as f:
            f.write(CTEST_FILE.format(path=os.path.join(bin_dir, FIXTURE_TEST)))
        # The scripts' temporary folders (the boot's among them) go here, to be looked for.
        self.tmpdir = os.path.join(t, "tmp")
        os.makedirs(self.tmpdir)
        python_hold = os.path.join(t, "python")
        os.makedirs(python_hold)
        with open(os.path.join(python_hold, "sitecustomize.py"), "w") as f:
            f.write(PYTHON_HOLD.format(dir=t))
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                        TMPDIR=self.tmpdir, PYTHONPATH=python_hold)
        self.running = []

    def tearDown(self):
        self.stop_scripts()
        self.tmp.cleanup()

    def stop_scripts(self):
        """Ends the scripts started in the background, with what they started."""
        for p in self.running:
            end_session(p.pid)
            p.wait()
            started.remove(p)
        self.running = []

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def set_up_stand_in(self, name, status=None, do=None, hold=False, first=None):
        """A stand-in's exit status, the shell lines it runs last and first, and whether it
        waits for release() in between: True at every call, a word at the call whose first
        argument it is."""
        if status is not None:
            self.write("status-" + name, "%d\n" % status)
        if do is not None:
            self.write("do-" + name, do + "\n")
        if first is not None:
            self.write("first-" + name, first + "\n")
        if hold:
            self.write("hold-" + name, "" if hold is True else hold)

    def reset_stand_ins(self):
        """Every stand-in back to exiting with status 1 at once."""
        for name in os.listdir(self.dir):
            if name.startswith(("status-", "do-", "first-", "hold-")) or name == "release":
                os.remove(os.path.join(self.dir, name))

    def new_case(self):
        """Ends the scripts of the case before, sets every stand-in back and empties the
        scripts' TMPDIR (what a case leaves there is its own failure)."""
        self.stop_scripts()
        self.reset_stand_ins()
        shutil.rmtree(self.tmpdir)
        os.makedirs(self.tmpdir)

    def read(self, name):
        with open(os.path.join(self.dir, name)) as f:
            return f.read()

    def release(self):
        self.write("release", "")

    def calls(self):
        """(stand-in, process, working folder) of every call so far."""
        try:
            with open(os.path.join(self.dir, "calls")) as f:
                return [tuple(line.rstrip("\n").split(" ", 2)) for line in f]
        except FileNotFoundError:
            return []

    def called(self):
        return [name for name, _, _ in self.calls()]

    def clear_calls(self):
        if os.path.exists(os.path.join(self.dir, "calls")):
            os.remove(os.path.join(self.dir, "calls"))

    def command(self, name, args, tree=None):
        return ["bash", os.path.join(tree or self.tree, "scripts", name)] + args

    def run_script(self, name, args, tree=None):
        self.clear_calls()
        return subprocess.run(self.command(name, args, tree), capture_output=True, text=True,
                              env=self.env, cwd="/", timeout=60)

    def start_script(self, name, args, errors, env=None, stdout=subprocess.DEVNULL,
                     preexec_fn=None):
        """Starts a script in the background, as a session of its own, its standard error to
        the file `errors`."""
        with open(os.path.join(self.dir, errors), "w") as err:
            p = subprocess.Popen(self.command(name, args), stdout=stdout, stderr=err,
                                 env=env or self.env, cwd="/", start_new_session=True,
                                 preexec_fn=preexec_fn)
        self.running.append(p)
        started.append(p)
        return p

    def ended(self, p):
        """The status of a script that should end now; a failure if it runs WAIT s on."""
        try:
            return p.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.fail("the run went on for %d s; stand-ins called: %s" % (WAIT, self.called()))

    def assert_nothing_left(self, p):
        """Nothing of the script p runs any more, its build folder's lock is free, and its
        temporary folders are gone."""
        self.assertEqual(session_processes(p.pid), [])
        with open(os.path.join(self.tree, "build", ".lock"), "a") as lock:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                self.fail("the build folder's lock is still held")
        self.assertEqual(os.listdir(self.tmpdir), [])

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
        longest = 32 * os.sysconf("SC_PAGE_SIZE") - 1
        too_long = ("run: the kernel command line has %d bytes, more than the %d that one "
                    "argument to qemu-system-i386 can carry here")
        too_long_32 = ("run: the loader options and the kernel command line make one argument "
                       "to qemu-system-i386 (OPTIONS -- LINE) of %d bytes, more than the %d it "
                       "can carry here")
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
            # The test boot loader would split it into options of its own, and a kernel command
            # line.
            (["--road", "32", "load=0x100000 -- injected words"], "run: loader option "
             "'load=0x100000 -- injected words' holds white space; give each option as one word"),
            (["--road", "32", "sentinel\tplant"], "run: loader option 'sentinel\tplant' holds "
             "white space; give each option as one word"),
            # The kernel command line reaches qemu-system-i386 as one argument: at most 32
            # pages, its NUL included, after boot.py's --cmdline= or the loader's options and
            # " -- ".
            (["--"] + words(longest - 10), None),
            (["--"] + words(longest - 9), too_long % (longest - 9, longest - 10)),
            (["--road", "32", "sentinel", "--"] + words(longest - 12), None),
            (["--road", "32", "sentinel", "--"] + words(longest - 11),
             too_long_32 % (longest + 1, longest)),
            (["--"] + words(300000), too_long % (300000, longest - 10)),
            # Loader options that leave no room: what is too long is named, with its length.
            (["--road", "32", "load=" + "1" * 100000, "align=" + "2" * 100000],
             too_long_32 % (200029, longest)),
            (["--", "console=ttyS0\nreboot caf\udce9"], None),   # the BIOS road carries it
            (["--road", "32", "keep_segments", "align=0", "--", "quiet"], None),
            (["load=0x200000", "--road", "32"], None),
            (["--road", "32", "sentinel", "plant", "setup_data", "fill=0x100000-0x200000"], None),
            (["--", "--road", "bogus"], None),  # the kernel's command line is not checked
        ]
        for args, message in cases:
            shown = args
            if len(args) > 20:   # a long kernel command line: its length
                cut = args.index("--") + 1
                shown = args[:cut] + ["(%d bytes)" % len(" ".join(args[cut:]))]
            with self.subTest(args=shown):
                r = self.run_script("run.sh", args)
                if message is None:
                    self.assertEqual(self.called(), [INSTALL], r.stderr)
                    self.assertEqual(r.returncode, 4, r.stderr)
                else:
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertEqual(r.stderr.splitlines()[0], message)
                    self.assertIn("usage: scripts/run.sh", r.stderr)
                    self.assertEqual(self.called(), [])

    def assert_checked_after_install(self, script, args, message):
        """Runs script with args, the install passing: a refusal says message (the first line)
        with the usage and ends with 2 before the configuration; None: the arguments pass, and
        the configuration (failing) is reached."""
        r = self.run_script(script, args)
        if message is None:
            self.assertEqual(self.called(), [INSTALL, "cmake"], r.stderr)
            self.assertEqual(r.returncode, 3, r.stderr)
        else:
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertEqual(r.stderr.splitlines()[0], message)
            self.assertIn("usage: scripts/" + script, r.stderr)
            self.assertEqual(self.called(), [INSTALL])

    def test_run_sh_uefi_line(self):
        """The UEFI road hands the kernel command line to the firmware's shell as text, and the
        image gets it as UTF-16: what the shell reads specially, control bytes and any letter
        pass; a line end, bytes that are no UTF-8 and what the shell cannot take as plain text
        are refused after the install (the check is Python's), before the configuration."""
        self.set_up_stand_in(INSTALL, status=0)
        cannot = "run: the UEFI shell cannot pass this kernel command line on as it is: "
        no_utf8 = cannot + "byte %d, 0x%s, is not part of a UTF-8 character (the shell reads " \
                           "UCS-2)"
        cases = [
            # the kernel command line, the expected message (None: accepted, so the
            # configuration is reached)
            ("console=ttyS0 a=%cwd% b#c ^ \"q\" x>y", None),
            ("console=ttyS0 \u00e9 \U0001f600", None),
            ("a\tb\x01c\x1bd\x7f e", None),
            ("console=ttyS0\nreboot", cannot + "byte 14 is a newline (0x0a), where the shell's "
             "line ends"),
            ("a\r", cannot + "byte 2 is a carriage return (0x0d), where the shell's line ends"),
            ("caf\udce9 au lait", no_utf8 % (4, "e9")),
            ("\u00e9b\udcc3", no_utf8 % (4, "c3")),   # cut short
            ("a\udced\udca0\udc80", no_utf8 % (2, "ed")),   # a surrogate
            ("a\udcf4\udc90\udc80\udc80", no_utf8 % (2, "f4")),   # past U+10FFFF
            ("console=ttyS0 > x.txt", cannot + "the word '>', which the shell takes for a "
             "redirection"),
            ("console=ttyS0 | more", cannot + "| outside double quotes, which the shell takes "
             "for a pipe"),
            ('a"b', cannot + "a double quote (\") without a partner, for which the shell "
             "refuses the line"),
            ("console=ttyS0 ", cannot + "it ends in a blank or tab, which the shell drops"),
        ]
        for line, message in cases:
            with self.subTest(line=line):
                self.assert_checked_after_install("run.sh", ["--road", "uefi", "--", line],
                                                  message)

    def test_test_sh(self):
        self.set_up_stand_in(INSTALL, status=0)
        empty = "test: ctest option %s needs a value, not an empty one"
        attached = "test: ctest does not read '%s': give %s its value as the next argument"
        takes = "test: ctest option %s takes %s, not '%s'"
        numbers = "Start,End,Stride,test#,... (numbers) or a file"
        jobs = "a number of jobs from 1 to 2147483647"
        seconds = "a time in seconds (a decimal number, 0 or more)"
        regex = "test: ctest option %s takes a regular expression that ctest can compile, " \
                "not '%s' (%s)"
        not_regular = "test: ctest option %s names %s, which is %s, not a regular file: ctest " \
                      "would write its own file there; name a regular file, or a new one"
        os.mkfifo(os.path.join(self.tree, "build", "log.fifo"))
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
            # A value the option cannot take: ctest reads "abc" as a number it never meant (-j
            # abc runs one test at a time, -I abc every test, a count past its int another
            # count), or refuses it only after the build, as if a test had failed (--repeat,
            # --no-tests).
            (["-j", "abc"], takes % ("-j", jobs, "abc")),
            (["-jabc"], takes % ("-j", jobs, "abc")),
            (["-j", "0"], takes % ("-j", jobs, "0")),
            (["-j", "4294967300"], takes % ("-j", jobs, "4294967300")),
            (["--parallel", "2.5"], takes % ("--parallel", jobs, "2.5")),
            (["--timeout", "abc"], takes % ("--timeout", seconds, "abc")),
            (["--timeout", "-5"], takes % ("--timeout", seconds, "-5")),
            (["--timeout", "1e400"], takes % ("--timeout", seconds, "1e400")),
            (["--timeout", "0x10"], takes % ("--timeout", seconds, "0x10")),
            (["-I", "abc"], takes % ("-I", numbers, "abc")),
            (["-I", "1,x"], takes % ("-I", numbers, "1,x")),
            (["--repeat", "until-fail"], takes % ("--repeat", "until-fail:N, until-pass:N or "
                                                  "after-timeout:N (N from 1 to 2147483647)",
                                                  "until-fail")),
            (["--repeat-until-fail", "99999999999999999999"],
             takes % ("--repeat-until-fail", "a count from 1 to 2147483647",
                      "99999999999999999999")),
            (["--max-width", "2147483647"],
             takes % ("--max-width", "a width from 1 to 10000", "2147483647")),
            (["--no-tests=maybe"], takes % ("--no-tests", "error or ignore", "maybe")),
            # ctest's help shows no value for it, but it takes one: a whole number.
            (["--test-load", "1.5"], takes % ("--test-load", "a whole load average from 0 to "
                                              "18446744073709551615", "1.5")),
            # Numbers as ctest reads them.
            (["--test-load", "3", "-j", "04", "--timeout", ".5", "-I", "2,10,,4"], None),
            (["--timeout", "1e3", "--repeat-until-fail", "+2", "--test-output-size-passed",
              "0"], None),
            # A regular expression that ctest cannot compile: it would drop it, and run the
            # tests it was to leave out.
            (["-R", "x", "-E", "(heap"], regex % ("-E", "(heap", "Unmatched parentheses")),
            (["-L", "[unit"], regex % ("-L", "[unit", "Unmatched []")),
            (["--label-exclude", "e2e**"], regex % ("--label-exclude", "e2e**", "Nested *?+")),
            # An output file that ctest would write in the place of a device, a folder or a
            # named pipe (a relative path is the build folder's).
            (["-O", "/dev/null"], not_regular % ("-O", "/dev/null", "a character device")),
            (["--output-log", "tests"], not_regular % ("--output-log", "tests", "a folder")),
            (["--output-junit", "log.fifo"],
             not_regular % ("--output-junit", "log.fifo", "a named pipe")),
            (["-O", "new.log", "--output-junit", "CTestTestfile.cmake"], None),
            # -I's file is looked for where ctest runs, in the build folder.
            (["-I", "CTestTestfile.cmake", "--no-tests=ignore", "--repeat", "until-pass:3"],
             None),
            (["-L", "unit"], None),
            (["--host32-emulated", "-L", "host32"], None),
            (["-R", "^module_", "-LE", "e2e", "-j8", "--output-on-failure", "--timeout", "30",
              "--repeat", "until-fail:2", "-N", "--show-only=human"], None),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assert_checked_after_install("test.sh", args, message)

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
            ("test.sh", ["-L", "unit"],
             {INSTALL: (0, None), "cmake": (0, '[ "$1" = --build ] && exit 2')}, 3,
             "test: the build failed (cmake --build, status 2)"),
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
                    cmake_folders = {folder for name, _, folder in self.calls()
                                     if name == "cmake"}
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
                self.new_case()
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


    def test_stopped_by_signal(self):
        """A stop signal sent to the script alone (kill -TERM PID, what timeout and a service
        manager send) or to its process group (Ctrl-C, Ctrl-\\, a closed terminal) while it
        works ends the step it is in, or the machine, and the script with 128+N and one line
        that names it, whatever the moment: also as a Python program of the script starts
        (held there, the program is given the signal before it could take it), and when a
        second signal follows the first at once. Nothing of it runs on, its build folder's lock
        is free and its temporary folders are gone. One that waits for another run's lock stops
        waiting."""
        stopped = "%s: stopped by signal %%d (SIG%%s)"
        during = stopped + " during %s"
        qemu_ended = "run: qemu-system-i386 was ended by signal %d (SIG%s)"
        cases = [
            # script, arguments, the stand-in it is held in (at the call with this first
            # argument; python3: the Python program of this file name, as it starts), signals,
            # sent to its group (else to the script alone), its one line for the signal N that
            # ended it (whose status is 128+N)
            ("run.sh", [], (INSTALL, None), ["QUIT"], True, during % ("run", "the install")),
            ("run.sh", [], ("cmake", None), ["TERM"], False,
             during % ("run", "the configuration")),
            ("run.sh", [], ("cmake", None), ["QUIT"], True,
             during % ("run", "the configuration")),
            ("run.sh", ["--road", "32"], ("cmake", "--build"), ["HUP"], True,
             during % ("run", "the build")),
            # The boot passes it on to the machine, which ends with a line of its own, or of
            # QUIT.
            ("run.sh", [], (QEMU, None), ["TERM"], False, qemu_ended),
            ("run.sh", [], (QEMU, None), ["HUP"], True, qemu_ended),
            ("run.sh", [], (QEMU, None), ["INT"], True, qemu_ended),
            ("run.sh", [], (QEMU, None), ["QUIT"], True, qemu_ended),
            ("run.sh", [], (QEMU, None), ["QUIT"], False, qemu_ended),
            # One right after the other: either may end it, the line and the status name the
            # same.
            ("run.sh", [], (QEMU, None), ["INT", "QUIT"], True, qemu_ended),
            # As the boot starts, before it could take the stop signals.
            ("run.sh", [], ("python3", "boot.py"), ["INT"], True, stopped % "run"),
            ("run.sh", [], ("python3", "boot.py"), ["TERM"], False, stopped % "run"),
            ("run.sh", [], ("python3", "boot.py"), ["INT", "QUIT"], True, stopped % "run"),
            # As the check of ctest's arguments starts.
            ("test.sh", ["-L", "unit"], ("python3", "ctest_args.py"), ["INT"], True,
             stopped % "test"),
            ("test.sh", ["-L", "unit"], ("python3", "ctest_args.py"), ["INT", "QUIT"], True,
             stopped % "test"),
            ("test.sh", ["-L", "unit"], ("cmake", "--build"), ["INT"], True,
             during % ("test", "the build")),
            ("test.sh", ["-L", "unit"], (FIXTURE_TEST, None), ["TERM"], False,
             during % ("test", "the tests")),
            ("test.sh", ["-L", "unit"], (FIXTURE_TEST, None), ["HUP"], True,
             during % ("test", "the tests")),
            ("test.sh", ["-L", "unit"], (FIXTURE_TEST, None), ["QUIT"], False,
             during % ("test", "the tests")),
        ]
        for script, args, (held, at), names, group, line in cases:
            with self.subTest(script=script, held=(held, at), signals=names, group=group):
                self.new_case()
                for stand_in in (INSTALL, "cmake", FIXTURE_TEST):
                    self.set_up_stand_in(stand_in, status=0)
                self.set_up_stand_in(QEMU, first=QEMU_ON_SIGNALS)
                self.set_up_stand_in(held, hold=at or True)
                self.clear_calls()
                p = self.start_script(script, args, "stopped.err")
                self.wait_for("the run in %s %s" % (held, at or ""),
                              lambda: held in self.called()
                              and (at != "--build" or self.called().count("cmake") == 2))
                numbers = [getattr(signal, "SIG" + name) for name in names]
                for number in numbers:
                    if group:
                        os.killpg(p.pid, number)
                    else:
                        os.kill(p.pid, number)
                if held == "python3":
                    # Released once a signal has reached the program, which took none yet.
                    program = int(dict((name, pid) for name, pid, _ in self.calls())[held])
                    self.wait_for("%s waiting for %s" % (" or ".join(names), at),
                                  lambda: any(signal_waits(program, n) for n in numbers))
                    self.release()
                self.ended(p)
                said = self.read("stopped.err")
                me = script[:-len(".sh")] + ":"
                lines = [s for s in said.splitlines() if s.startswith(me)]
                self.assertEqual(len(lines), 1, said)
                ended_by = [n for n in numbers if lines[0] == line % (n, n.name[3:])]
                self.assertEqual(len(ended_by), 1, "%r is none of %r for %s"
                                 % (lines[0], line, names))
                self.assertEqual(p.returncode, 128 + ended_by[0], said)
                self.assertNotIn("Traceback", said)
                self.assert_nothing_left(p)

        with self.subTest("waiting for the lock"):
            self.new_case()
            self.set_up_stand_in(INSTALL, status=0)
            self.set_up_stand_in("cmake", hold=True)
            self.clear_calls()
            first = self.start_script("run.sh", [], "first.err")
            self.wait_for("the first run in cmake", lambda: "cmake" in self.called())
            second = self.start_script("test.sh", ["-L", "unit"], "second.err")
            self.wait_for("the second run waiting", lambda: "waiting" in self.read("second.err"))
            second.send_signal(signal.SIGTERM)
            self.assertEqual(self.ended(second), 143, self.read("second.err"))
            self.assertIn("test: stopped by signal 15 (SIGTERM) during the wait for build/",
                          self.read("second.err").splitlines())
            self.assertEqual(session_processes(second.pid), [])
            self.assertIsNone(first.poll())
            self.release()
            self.assertEqual(first.wait(60), 3)

    def test_output_and_settings(self):
        """A closed standard output and a TMPDIR where no temporary folder can be made, or none
        that holds a symbolic link, are refused before anything is installed (status 2); a
        build folder that cannot be written ends the run before the configuration (3); standard
        output whose reader has ended (scripts/run.sh | head -1) ends the run when the step
        that writes there, or the boot, finds it out (128+13, SIGPIPE), the machine with it.
        Each said in one line."""
        closed = "%s: standard output is closed; give it a file, or /dev/null to throw the " \
                 "output away"
        no_tmp = "%s: no temporary folder can be made in /proc/nope (No such file or " \
                 "directory); set TMPDIR to a folder you can write"
        gone = "%s: standard output is gone (its reader has ended); %s"
        no_links = "%s: a folder made in " + self.tmpdir + " cannot hold a symbolic link " \
                   "(Operation not permitted), as the emulated machine's folder must; set " \
                   "TMPDIR to a folder on another disk"
        prints = 'echo "-- a line on standard output"'
        # The machine prints, and runs on.
        com1 = 'for a; do case $a in file:*) echo "on COM1" >> "${a#file:}" ;; esac; done; ' \
               'exec sleep 30'
        build = os.path.join(self.tree, "build")
        cases = [
            # script, arguments, how the run is set up, stand-ins: {name: (status, shell lines)},
            # status, line, stand-ins called
            ("run.sh", [], "stdout closed", {}, 2, closed % "run", []),
            ("test.sh", ["-L", "unit"], "stdout closed", {}, 2, closed % "test", []),
            ("run.sh", [], "TMPDIR=/proc/nope", {}, 2, no_tmp % "run", []),
            ("test.sh", [], "TMPDIR=/proc/nope", {}, 2, no_tmp % "test", []),
            # On a disk that holds no symbolic links (ln is a stand-in that says so).
            ("run.sh", [], "no symbolic links", {}, 2, no_links % "run", []),
            ("run.sh", [], "build/.lock a folder", {INSTALL: (0, None)}, 3,
             "run: cannot write build/.lock (Is a directory)", [INSTALL]),
            ("test.sh", ["--host32-emulated", "-L", "host32"], "build-host32-emulated a file",
             {INSTALL: (0, None)}, 3,
             "test: cannot make the build folder build-host32-emulated/ (File exists)", [INSTALL]),
            # The reader has ended before anything was written.
            ("run.sh", [], "stdout reader gone", {INSTALL: (0, None), "cmake": (0, prints)},
             141, gone % ("run", "the configuration stopped"), [INSTALL, "cmake"]),
            ("test.sh", ["-L", "unit"], "stdout reader gone",
             {INSTALL: (0, None), "cmake": (0, '[ "$1" = --build ] && ' + prints)}, 141,
             gone % ("test", "the build stopped"), [INSTALL, "cmake", "cmake"]),
            ("run.sh", [], "stdout reader gone",
             {INSTALL: (0, None), "cmake": (0, None), QEMU: (0, com1)}, 141,
             gone % ("run", "the machine was ended"), [INSTALL, "cmake", "cmake", QEMU]),
        ]
        for script, args, setup, stand_ins, status, line, called in cases:
            with self.subTest(script=script, setup=setup):
                self.new_case()
                for name, (code, do) in stand_ins.items():
                    self.set_up_stand_in(name, code, do)
                self.clear_calls()
                env, stdout, preexec_fn = None, subprocess.DEVNULL, None
                if setup == "stdout closed":
                    preexec_fn = lambda: os.close(1)  # noqa: E731
                elif setup == "stdout reader gone":
                    stdout = subprocess.PIPE
                elif setup.startswith("TMPDIR="):
                    env = dict(self.env, TMPDIR=setup[len("TMPDIR="):])
                elif setup == "no symbolic links":
                    no_ln = os.path.join(self.dir, "no_ln")
                    os.makedirs(no_ln, exist_ok=True)
                    self.write(os.path.join(no_ln, "ln"),
                               "#!/bin/sh\necho \"ln: failed to create symbolic link '$3': "
                               "Operation not permitted\" >&2\nexit 1\n")
                    os.chmod(os.path.join(no_ln, "ln"), 0o755)
                    env = dict(self.env, PATH=no_ln + os.pathsep + self.env["PATH"])
                elif setup == "build/.lock a folder":
                    os.makedirs(os.path.join(build, ".lock"))
                else:
                    self.write(os.path.join(self.tree, "build-host32-emulated"), "")
                p = self.start_script(script, args, "setup.err", env, stdout, preexec_fn)
                if p.stdout:
                    p.stdout.close()
                try:
                    self.assertEqual(self.ended(p), status, self.read("setup.err"))
                    self.assertEqual(self.read("setup.err").splitlines()[-1:], [line])
                    self.assertEqual(self.called(), called)
                    self.assertEqual(session_processes(p.pid), [])
                    self.assertEqual(os.listdir(self.tmpdir), [])
                finally:
                    shutil.rmtree(os.path.join(build, ".lock"), ignore_errors=True)
                    if os.path.isfile(build + "-host32-emulated"):
                        os.remove(build + "-host32-emulated")

    def install_deps(self, gcc_first=""):
        """The real install-deps.sh's command, and its environment: the package tools and the
        compiler are stand-ins that find every package present; gcc_first: shell lines that
        the compiler runs first."""
        tools = os.path.join(self.dir, "tools")
        os.makedirs(tools, exist_ok=True)
        stand_ins = {
            "dpkg-query": "echo 'install ok installed'",
            "dpkg": "echo i386",
            # The 32-bit probe: a program that runs.
            "gcc": gcc_first + '\nwhile [ "$1" != -o ]; do shift; done; '
                   'printf "#!/bin/sh\\n" > "$2"; chmod +x "$2"',
        }
        for name, body in stand_ins.items():
            self.write(os.path.join(tools, name), "#!/bin/sh\n%s\n" % body)
            os.chmod(os.path.join(tools, name), 0o755)
        env = dict(self.env, PATH=tools + os.pathsep + self.env["PATH"])
        return ["bash", os.path.join(SOURCE, "scripts", INSTALL)], env

    def test_install_deps_stopped(self):
        """A stop signal that reaches install-deps.sh's process group (Ctrl-C, Ctrl-\\, a
        closed terminal) while it probes for 32-bit programs ends it with 128+N, and the
        probe's temporary folder goes."""
        command, env = self.install_deps(
            'echo "gcc $$ $PWD" >> "%s"; while :; do sleep 0.1; done' % os.path.join(self.dir,
                                                                                    "calls"))
        for name in ("INT", "TERM", "HUP", "QUIT"):
            with self.subTest(name):
                self.new_case()
                self.clear_calls()
                p = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, start_new_session=True)
                self.running.append(p)
                started.append(p)
                self.wait_for("the probe's compiler", lambda: "gcc" in self.called())
                number = getattr(signal, "SIG" + name)
                os.killpg(p.pid, number)
                self.assertEqual(self.ended(p), 128 + number, p.stderr.read())
                self.assertEqual(session_processes(p.pid), [])
                self.assertEqual(os.listdir(self.tmpdir), [])

    def test_install_deps_output(self):
        """install-deps.sh's own lines only tell what it does: a closed standard output, or
        one whose reader has ended, does not fail the install."""
        command, env = self.install_deps()
        for setup in ("stdout closed", "stdout reader gone"):
            with self.subTest(setup):
                p = subprocess.Popen(command, env=env, stderr=subprocess.PIPE,
                                     stdout=subprocess.PIPE if "gone" in setup else None,
                                     preexec_fn=(lambda: os.close(1)) if "closed" in setup
                                     else None)
                if p.stdout:
                    p.stdout.close()
                _, err = p.communicate(timeout=60)
                self.assertEqual(p.returncode, 0, err)
                self.assertEqual(err, b"")
                self.assertEqual(os.listdir(self.tmpdir), [])

if __name__ == "__main__":
    stop_on_signals(end_started)
    try:
        unittest.main()
    except Stopped as stopped:
        sys.exit(128 + stopped.number)
