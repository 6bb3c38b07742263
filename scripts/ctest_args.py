#!/usr/bin/env python3
"""Checks the arguments that scripts/test.sh hands to ctest, before anything is configured or
built: ctest itself passes over an option it does not know, or one whose value is missing, and
then runs every test. The options and which of them take a value are read from `ctest --help`.

usage: ctest_args.py [ctest argument]...
Exit status 0 when ctest knows every option and each one that takes a value has it; else 2
with one line saying which argument is wrong.
"""
import re
import subprocess
import sys


def ctest_options():
    """Option name -> whether it takes a value, from the option column of ctest's help."""
    text = subprocess.run(["ctest", "--help"], capture_output=True, text=True).stdout
    options = {}
    for line in text.splitlines():
        if not re.match(r"  -", line):
            continue
        spec = line.split(" = ", 1)[0]
        for form in re.split(r",\s*", spec.strip()):
            m = re.match(r"(-[-\w.]+)(.*)", form)
            if m:
                name, rest = m.groups()
                takes = rest.startswith("=<") or (rest.startswith(" ") and bool(rest.strip()))
                options[name] = options.get(name, False) or takes
    return options


def check(args, options):
    """The message about the first wrong argument, or None."""
    i = 0
    while i < len(args):
        arg = args[i]
        name = arg.split("=", 1)[0]
        if name in options:
            if options[name] and "=" not in arg:
                if i + 1 == len(args):
                    return "ctest option %s needs a value" % arg
                i += 1
        elif not re.fullmatch(r"-j\d+", arg):   # the one option ctest takes with its value attached
            if arg.startswith("-"):
                return "unknown ctest option '%s' (ctest --help lists them)" % arg
            return "'%s' is no ctest option, nor the value of one" % arg
        i += 1
    return None


def main():
    message = check(sys.argv[1:], ctest_options())
    if message:
        print("test: " + message, file=sys.stderr)
        print("usage: scripts/test.sh [--host32-emulated] [ctest option]...", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
