"""Runs modhost on one command script and checks what it printed; shared by the modules' case
files, which call main(CASES) with a dict of cases. Each case is a script (and, in `options`,
modhost options to run it with) and what its output must show:
  expect      lines it must contain, in order (regular expressions matched against whole lines);
  forbid      lines it must not contain anywhere;
  then_absent lines that must not follow the last expected one;
  traces      the host's event trace, one list per "platform-trace" command of the script: each
              list is the exact sequence of events that command printed (None: not checked).

  CASEFILE --list
  CASEFILE [--runner CMD] --modhost PATH --module-dir DIR CASE
(--runner: the program that starts 32-bit programs on this host, empty when they run natively)
"""
import argparse
import re
import shlex
import subprocess
import sys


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


def run(c, command, module_dir):
    script = "\n".join(c["script"]) + "\n"
    proc = subprocess.run(command + ["--module-dir", module_dir] + c.get("options", []),
                          input=script,
                          capture_output=True, text=True, timeout=900)
    failures = check(c, proc.stdout.splitlines())
    if proc.returncode < 0:
        failures.append("modhost died with signal %d" % -proc.returncode)
    if failures:
        print("script:\n" + script)
        print("stdout:\n" + proc.stdout)
        print("stderr:\n" + proc.stderr)
        print("\n".join(failures))
        return 1
    return 0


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
