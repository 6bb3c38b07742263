#!/usr/bin/env python3
"""Checks the arguments that scripts/test.sh hands to ctest, before anything is configured or
built: ctest itself passes over an option it does not know, one whose value is missing, or one
written NAME=VALUE where it reads only NAME VALUE, and then runs every test; an empty value (an
empty label or name pattern) selects every test, or none. The options, which of them take a
value and which take it after '=' are read from `ctest --help`.

usage: ctest_args.py [ctest argument]...
Exit status 0 when ctest knows every option and each one that takes a value has a non-empty one
in the form ctest reads; else 2 with one line saying which argument is wrong.
"""
import re
import subprocess
import sys


class Option:
    def __init__(self):
        self.value = False     # NAME VALUE
        self.attached = False  # NAME=VALUE


def ctest_options():
    """Option name -> Option, from the option column of ctest's help: `-L <regex>` takes its
    value as the next argument, `--no-tests=<...>` and `--show-only[=format]` after '='."""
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
                option = options.setdefault(name, Option())
                option.value |= rest.startswith(" ") and bool(rest.strip())
                option.attached |= rest.startswith(("=", "[="))
    return options


def check(args, options):
    """The message about the first wrong argument, or None."""
    i = 0
    while i < len(args):
        arg = args[i]
        name, eq, value = arg.partition("=")
        if eq and name in options:
            if not options[name].attached:
                return ("ctest does not read '%s': give %s its value as the next argument"
                        % (arg, name))
            if not value:
                return "ctest option %s needs a value, not an empty one" % name
        elif arg in options:
            if options[arg].value:
                if i + 1 == len(args):
                    return "ctest option %s needs a value" % arg
                if not args[i + 1]:
                    return "ctest option %s needs a value, not an empty one" % arg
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
