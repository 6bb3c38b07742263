#!/usr/bin/env python3
"""Checks the arguments that scripts/test.sh hands to ctest, before anything is configured or
built: ctest itself passes over an option it does not know, one whose value is missing, or one
written NAME=VALUE where it reads only NAME VALUE, and then runs every test; an empty value (an
empty label or name pattern) selects every test, or none; and a value an option cannot take
is read as a number it never meant (-j abc runs one test at a time, -I abc every test) or
refused by ctest only after the build, as if a test had failed. The options, which of them take
a value and which take it after '=' are read from `ctest --help`; the values of those in
VALUES are checked against their forms.

usage: ctest_args.py [--dir FOLDER] [ctest argument]...
  --dir: the folder ctest runs in, where it looks for a file named by a relative path
         (default: the current folder)
Exit status 0 when ctest knows every option and each one that takes a value has one it can take,
in the form ctest reads; else 2 with one line saying which argument is wrong.
"""
import os
import re
import subprocess
import sys

WHOLE = r"[1-9][0-9]*"
NUMBER = r"[0-9]+(\.[0-9]+)?"
JOBS = (WHOLE, "a number of jobs, 1 or more")
# Option -> (the form of the values it can take, a regular expression; what they are). Each
# takes a value, even where ctest's help shows none (--test-load).
VALUES = {
    "-j": JOBS,
    "--parallel": JOBS,
    "--timeout": (NUMBER, "a time in seconds"),
    "--test-load": (NUMBER, "a load average"),
    "--repeat": ("(until-fail|until-pass|after-timeout):" + WHOLE,
                 "until-fail:N, until-pass:N or after-timeout:N (N from 1 on)"),
    "--repeat-until-fail": (WHOLE, "a count, 1 or more"),
    "--max-width": (WHOLE, "a width, 1 or more"),
    "--test-output-size-passed": ("[0-9]+", "a size in bytes"),
    "--test-output-size-failed": ("[0-9]+", "a size in bytes"),
    "--test-output-truncation": ("tail|middle|head", "tail, middle or head"),
    "--no-tests": ("error|ignore", "error or ignore"),
    "--show-only": ("human|json-v1", "human or json-v1"),
    # Start,End,Stride,test#,test#... or a file that holds them; ctest reads what is no file as
    # numbers, and "abc" as 0, every test.
    "-I": ("[0-9]*(,[0-9]*)*", "Start,End,Stride,test#,... (numbers) or a file"),
    "--tests-information": ("[0-9]*(,[0-9]*)*",
                            "Start,End,Stride,test#,... (numbers) or a file"),
}
FILE_VALUES = ("-I", "--tests-information")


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
    for name in VALUES:
        if name in options and not options[name].attached:
            options[name].value = True
    return options


def wrong_value(name, value, folder):
    """What is wrong with an option's non-empty value, or None."""
    if name not in VALUES:
        return None
    form, what = VALUES[name]
    if re.fullmatch(form, value) and (name not in FILE_VALUES or re.search("[0-9]", value)):
        return None
    if name in FILE_VALUES and os.path.isfile(os.path.join(folder, value)):
        return None
    return "ctest option %s takes %s, not '%s'" % (name, what, value)


def check(args, options, folder="."):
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
            message = wrong_value(name, value, folder)
            if message:
                return message
        elif arg in options:
            if options[arg].value:
                if i + 1 == len(args):
                    return "ctest option %s needs a value" % arg
                if not args[i + 1]:
                    return "ctest option %s needs a value, not an empty one" % arg
                message = wrong_value(arg, args[i + 1], folder)
                if message:
                    return message
                i += 1
        elif arg.startswith("-j") and "-j" in options:
            # The one option ctest also takes with its value attached: -j8.
            message = wrong_value("-j", arg[2:], folder)
            if message:
                return message
        elif arg.startswith("-"):
            return "unknown ctest option '%s' (ctest --help lists them)" % arg
        else:
            return "'%s' is no ctest option, nor the value of one" % arg
        i += 1
    return None


def main():
    args = sys.argv[1:]
    folder = "."
    if args[:1] == ["--dir"] and len(args) > 1:
        folder, args = args[1], args[2:]
    message = check(args, ctest_options(), folder)
    if message:
        print("test: " + message, file=sys.stderr)
        print("usage: scripts/test.sh [--host32-emulated] [ctest option]...", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
