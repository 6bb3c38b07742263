#!/usr/bin/env python3
"""The module commands in README.md's "Using the modules" work as written: each command block
there runs unchanged in a scratch folder whose `build` is a link to this test's build folder, so
it starts the module host through the build's launcher (build/modhost) as a user's shell would,
natively or under emulation. The blocks must exit 0 and do what the README says of them: the
dummy interface counts every frame and byte that link-send reports sent, the README's frame
count is that number, and the backlight ends at the brightness backlight-set asked for. A
launcher whose emulator is missing says in one line which package to install.

  readme_commands_test.py --readme README.md --build DIR --launcher-without-emulator PATH
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest

ARGS = None
SECTION = "Using the modules"
LAUNCHER = "build/modhost"


def readme_section():
    with open(ARGS.readme) as f:
        text = f.read()
    m = re.search(r"^## %s\n(.*?)(?=^## |\Z)" % re.escape(SECTION), text, re.M | re.S)
    if not m:
        raise AssertionError("README.md has no section '## %s'" % SECTION)
    return m.group(1)


def command_blocks(section):
    """The section's indented command blocks, each as one shell text."""
    blocks, current = [], []
    for line in section.splitlines() + [""]:
        if line.startswith("    "):
            current.append(line[4:])
        elif current:
            blocks.append("\n".join(current))
            current = []
    return blocks


def run_as_user(command):
    """Runs a shell command line where `build/` is this test's build folder."""
    with tempfile.TemporaryDirectory() as cwd:
        os.symlink(os.path.abspath(ARGS.build), os.path.join(cwd, "build"))
        return subprocess.run(["sh", "-c", command], cwd=cwd, capture_output=True, text=True,
                              timeout=900)


def fields(line):
    return dict(word.split("=", 1) for word in line.split() if "=" in word)


def check_dummy(test, block, out, section):
    device = re.search(r"link-send (\w+)", block).group(1)
    sent = re.findall(r"^sent (\d+) frames of (\d+) bytes", out, re.M)
    test.assertEqual(len(sent), 1, "one link-send report")
    frames, length = int(sent[0][0]), int(sent[0][1])
    stats = [l for l in out.splitlines() if l.startswith(device + ": ")]
    test.assertEqual(len(stats), 1, "one link-stats line for " + device)
    counters = fields(stats[0])
    test.assertEqual(int(counters["tx_packets"]), frames)
    test.assertEqual(int(counters["tx_bytes"]), frames * length)
    if "sends %d frames" % frames not in " ".join(section.split()):
        test.fail("the README does not say that its example sends %d frames" % frames)


def check_backlight(test, block, out, section):
    name, wanted = re.search(r"backlight-set (\S+) (\d+)", block).groups()
    levels = [int(fields(l)["brightness"]) for l in out.splitlines()
              if l.startswith("backlight %s " % name)]
    test.assertGreaterEqual(len(levels), 2, "backlights before and after backlight-set")
    test.assertNotEqual(levels[0], int(wanted), "the example shows no change")
    test.assertEqual(levels[-1], int(wanted))


# The README's examples, known by the command they show, and what each must bring about.
EXAMPLES = [("link-send", check_dummy), ("backlight-set", check_backlight)]


class readme_module_commands(unittest.TestCase):
    def test_examples_do_what_the_readme_says(self):
        section = readme_section()
        blocks = command_blocks(section)
        help_run = run_as_user(LAUNCHER + " help")
        self.assertEqual(help_run.returncode, 0, help_run.stderr)
        listed = {line.split()[0] for line in help_run.stdout.splitlines() if line.strip()}
        for command, check in EXAMPLES:
            with self.subTest(example=command):
                found = [b for b in blocks if command in b]
                self.assertEqual(len(found), 1, "README blocks showing " + command)
                block = found[0]
                self.assertRegex(block, r"(^|\s)%s\s" % re.escape(LAUNCHER),
                                 "the example starts the module host through the launcher")
                script = re.search(r"printf '([^']*)'", block).group(1)
                for line in script.split("\\n"):
                    if line:
                        self.assertIn(line.split()[0], listed, "a command `help` lists")
                proc = run_as_user(block)
                out = proc.stdout
                self.assertEqual(proc.returncode, 0,
                                 "stdout:\n%s\nstderr:\n%s" % (out, proc.stderr))
                try:
                    check(self, block, out, section)
                except AssertionError:
                    print("%s printed:\n%s" % (command, out))
                    raise

    def test_failure_status_passes_through(self):
        proc = run_as_user(LAUNCHER + " no-such-command")
        self.assertNotEqual(proc.returncode, 0, proc.stderr)

    def test_missing_emulator_names_the_package(self):
        proc = subprocess.run([ARGS.launcher_without_emulator, "help"], capture_output=True,
                              text=True, timeout=60)
        self.assertNotEqual(proc.returncode, 0)
        self.assertEqual(proc.stdout, "")
        lines = proc.stderr.splitlines()
        self.assertEqual(len(lines), 1, proc.stderr)
        self.assertIn("qemu-user-static", lines[0])
        self.assertNotIn("Exec format error", lines[0])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--launcher-without-emulator", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
