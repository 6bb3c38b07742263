#!/usr/bin/env python3
"""Runs test programs, all at once, each with a temporary folder of its own (TMPDIR and
TEST_TMPDIR), and fails when one of them fails or leaves anything in its folder: a test
removes what it writes.

  leaves_no_files.py [--runner CMD] [--program PATH]... [--host32-program PATH]...
(--runner: what starts a 32-bit program on this host, empty when they run natively;
--host32-program: a program started through it)

A program runs as long as it takes: on a loaded machine, under emulation, that may be many
times what it takes alone. Only one that prints nothing for SILENCE seconds counts as hung
and is stopped; a test program prints a line as each of its tests starts and ends, and none of
them takes more than about ten seconds alone.
"""
import argparse
import concurrent.futures
import os
import shlex
import shutil
import sys
import tempfile

from until_silent import run_until_silent

# Seconds without a line from a program after which it counts as hung.
SILENCE = 300


def run(command, folder):
    env = dict(os.environ, TMPDIR=folder, TEST_TMPDIR=folder + "/")
    name = os.path.basename(command[-1])
    status, output, _, stopped = run_until_silent(command, SILENCE, env=env, merge=True)
    lines = output.decode(errors="replace").splitlines()
    if stopped:
        return ["%s printed nothing for %d s, as if hung, and was stopped; its last lines:\n%s"
                % (name, SILENCE, "\n".join(lines[-5:]))]
    failures = []
    if status != 0:
        tail = "\n".join(lines[-20:])
        failures.append("%s failed with status %d (its own tests say why):\n%s"
                        % (name, status, tail))
    left = sorted(os.listdir(folder))
    if left:
        failures.append("%s left %d entries in its temporary folder:\n  %s"
                        % (name, len(left), "\n  ".join(left)))
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", default="")
    parser.add_argument("--program", action="append", default=[])
    parser.add_argument("--host32-program", action="append", default=[])
    args = parser.parse_args()
    commands = [[p] for p in args.program]
    commands += [shlex.split(args.runner) + [p] for p in args.host32_program]
    if not commands:
        print("leaves_no_files.py: no program given", file=sys.stderr)
        return 2
    root = tempfile.mkdtemp(prefix="leaves_no_files.")
    try:
        folders = []
        for n in range(len(commands)):
            folders.append(os.path.join(root, str(n)))
            os.mkdir(folders[-1])
        with concurrent.futures.ThreadPoolExecutor(len(commands)) as pool:
            results = list(pool.map(run, commands, folders))
    finally:
        shutil.rmtree(root)
    failures = [f for r in results for f in r]
    for f in failures:
        print(f)
    if not failures:
        print("%d programs ran and left nothing behind" % len(commands))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
