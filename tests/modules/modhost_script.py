"""Runs modhost on one command script and checks what it printed; shared by the modules' case
files, which call main(CASES) with a dict of cases. Each case is a script (and, in `options`,
modhost options to run it with) and what its output must show:
  expect      lines it must contain, in order (regular expressions matched against whole lines);
  forbid      lines it must not contain anywhere;
  then_absent lines that must not follow the last expected one;
  traces      the host's event trace, one list per "platform-trace" command of the script: each
              list is the exact sequence of events that command printed (None: not checked);
  limit       seconds modhost may print nothing before it counts as hung and is stopped
              (default LIMIT: the slowest case takes a few seconds in all under user-mode
              emulation); a modhost that prints runs as long as it takes, as it may on a
              loaded machine;
  input_open  the script's input stays open after its last line, so modhost waits for more;
  stopped     modhost must still run, silent, at its limit and be stopped then; what it
              printed until then is checked;
  repeat      runs the script in that many fresh modhost processes, `at_once` of them at a
              time, each of which must show what the case expects (stops at the first failure).

  CASEFILE --list
  CASEFILE [--runner CMD] --modhost PATH --module-dir DIR CASE
(--runner: the program that starts 32-bit programs on this host, empty when they run natively)
"""
import argparse
import concurrent.futures
import os
import re
import shlex
import sys

from until_silent import run_until_silent

LIMIT = 60


def trace_blocks(lines):
    blocks, current = [], []
    for line in lines:
        if line.startswith("trace: "):
            current.append(line[len("trace: "):])
        elif line == "trace end":
            blocks.append(current)
            current = []
    return blocks


def check(c, lines):
    failures = []
    position = 0
    for pattern in c.get("expect", []):
        regex = re.compile(pattern)
        while position < len(lines) and not regex.fullmatch(lines[position]):
            position += 1
        if position == len(lines):
            failures.append("missing (in order): " + pattern)
            break
        position += 1
    for pattern in c.get("forbid", []):
        failures += ["unexpected: " + l for l in lines if re.fullmatch(pattern, l)]
    for pattern in c.get("then_absent", []):
        failures += ["unexpected at the end: " + l for l in lines[position:]
                     if re.fullmatch(pattern, l)]
    if "traces" in c:
        blocks = trace_blocks(lines)
        if len(blocks) != len(c["traces"]):
            failures.append("%d trace blocks, expected %d" % (len(blocks), len(c["traces"])))
        for n, (want, got) in enumerate(zip(c["traces"], blocks)):
            if want is not None and want != got:
                failures.append("trace block %d:\n  expected: %s\n  got:      %s" % (
                    n, "\n            ".join(want), "\n            ".join(got)))
    return failures


def text(output):
    if isinstance(output, bytes):
        return output.decode(errors="replace")
    return output or ""


# One modhost process: (script, stdout, stderr, failures).
def run_once(c, command, module_dir):
    script = "\n".join(c["script"]) + "\n"
    limit = c.get("limit", LIMIT)
    command = command + ["--module-dir", module_dir] + c.get("options", [])
    read_end = write_end = None
    given = dict(input=script.encode())
    if c.get("input_open"):
        # The write end stays open until modhost is gone; the script fits the pipe's buffer.
        read_end, write_end = os.pipe()
        os.write(write_end, script.encode())
        given = dict(stdin=read_end)
    try:
        status, stdout, stderr, stopped = run_until_silent(command, limit, **given)
    finally:
        if write_end is not None:
            os.close(read_end)
            os.close(write_end)
    stdout, stderr = text(stdout), text(stderr)
    failures = check(c, stdout.splitlines())
    hung = "modhost printed nothing for %d s and was stopped" % limit
    if stopped:
        failures.insert(0, hung)
    elif status < 0:
        failures.append("modhost died with signal %d" % -status)
    if c.get("stopped"):
        # The one failure such a case wants is the stop.
        if hung in failures:
            failures.remove(hung)
        else:
            failures.append("modhost ended by itself (status %d); it should have run until it "
                            "was stopped, silent for %d s" % (status, limit))
    return script, stdout, stderr, failures


def run(c, command, module_dir):
    repeat = c.get("repeat", 1)
    with concurrent.futures.ThreadPoolExecutor(c.get("at_once", 1)) as pool:
        runs = [pool.submit(run_once, c, command, module_dir) for _ in range(repeat)]
        for done in concurrent.futures.as_completed(runs):
            script, stdout, stderr, failures = done.result()
            if failures:
                for r in runs:
                    r.cancel()
                break
        else:
            return 0
    finished = sum(1 for r in runs if r.done() and not r.cancelled())
    if repeat > 1:
        print("failed in one of %d runs (%d of %d done)" % (repeat, finished, repeat))
    print("script:\n" + script)
    print("stdout:\n" + stdout)
    print("stderr:\n" + stderr)
    print("\n".join(failures))
    return 1


def main(cases):
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--runner", default="")
    parser.add_argument("--modhost")
    parser.add_argument("--module-dir")
    parser.add_argument("case", nargs="?")
    args = parser.parse_args()
    if args.list:
        print(";".join(cases))
        return 0
    if args.case not in cases:
        print("%s: unknown case %r" % (sys.argv[0], args.case), file=sys.stderr)
        return 2
    return run(cases[args.case], shlex.split(args.runner) + [args.modhost], args.module_dir)
