#!/usr/bin/env python3
"""Checks the arguments that scripts/test.sh hands to ctest, before anything is configured or
built: ctest itself passes over an option it does not know, one whose value is missing, or one
written NAME=VALUE where it reads only NAME VALUE, and then runs every test; an empty value (an
empty label or name pattern) selects every test, or none; a value an option cannot take is read
as a number it never meant (-j abc runs one test at a time, -I abc every test, -j 4294967300
four) or refused by ctest only after the build, as if a test had failed; a regular expression
it cannot compile is dropped with a message, and the tests it would have left out run; and an
output file (-O, --output-junit) that exists and is no regular file, a device or a folder, is
replaced by one. The options, which of them take a value, after '=' or not, and which take a
regular expression are read from `ctest --help`; numbers are checked as ctest reads them, the
values of the other options in VALUES against their forms, and each regular expression by ctest
itself, in an empty folder.

usage: ctest_args.py [--dir FOLDER] [ctest argument]...
  --dir: the folder ctest runs in, where it looks for a file named by a relative path
         (default: the current folder)
Exit status 0 when ctest knows every option and each one that takes a value has one it can take,
in the form ctest reads; else 2 with one line saying which argument is wrong.
"""
import math
import os
import re
import stat
import subprocess
import sys
import tempfile

INT_MAX = 2 ** 31 - 1   # ctest keeps job and repeat counts as int


def whole(low, high, what):
    """A whole number from low to high, in decimal with leading zeros and '+' allowed, as the C
    library reads it; what: what it is."""
    def wrong(value):
        if re.fullmatch(r"\+?[0-9]+", value) and low <= int(value) <= high:
            return None
        return "%s from %d to %d" % (what, low, high)
    return wrong


def seconds(value):
    """A time in seconds as ctest reads it (strtod): a decimal number, its exponent included,
    finite and not negative."""
    if re.fullmatch(r"\+?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?", value) and \
            math.isfinite(float(value)):
        return None
    return "a time in seconds (a decimal number, 0 or more)"


def form(pattern, what):
    """A value that matches pattern whole; what: what it is."""
    return lambda value: None if re.fullmatch(pattern, value) else what


def repeat(value):
    """--repeat's MODE:N, N a count that ctest keeps as int."""
    m = re.fullmatch("(until-fail|until-pass|after-timeout):([0-9]+)", value)
    if m and 1 <= int(m.group(2)) <= INT_MAX:
        return None
    return "until-fail:N, until-pass:N or after-timeout:N (N from 1 to %d)" % INT_MAX


TESTS = "Start,End,Stride,test#,... (numbers) or a file"
JOBS = whole(1, INT_MAX, "a number of jobs")
SIZE = whole(0, 2 ** 63 - 1, "a size in bytes")
# Option -> its check of a value: None when the option can take it, else what it takes. Each
# takes a value, even where ctest's help shows none (--test-load).
VALUES = {
    "-j": JOBS,
    "--parallel": JOBS,
    "--timeout": seconds,
    # A whole number (ctest passes over 1.5 with a warning).
    "--test-load": whole(0, 2 ** 64 - 1, "a whole load average"),
    "--repeat": repeat,
    "--repeat-until-fail": whole(1, INT_MAX, "a count"),
    # ctest pads test names to it: a width of millions fills memory.
    "--max-width": whole(1, 10000, "a width"),
    "--test-output-size-passed": SIZE,
    "--test-output-size-failed": SIZE,
    "--test-output-truncation": form("tail|middle|head", "tail, middle or head"),
    "--no-tests": form("error|ignore", "error or ignore"),
    "--show-only": form("human|json-v1", "human or json-v1"),
    # Start,End,Stride,test#,test#... or a file that holds them; ctest reads what is no file as
    # numbers, and "abc" as 0, every test.
    "-I": form("[0-9]*(,[0-9]*)*", TESTS),
    "--tests-information": form("[0-9]*(,[0-9]*)*", TESTS),
}
FILE_VALUES = ("-I", "--tests-information")
# The files that ctest writes, in the place of whatever is there.
OUTPUT_FILES = ("-O", "--output-log", "--output-junit")
FILE_KINDS = ((stat.S_ISDIR, "a folder"), (stat.S_ISCHR, "a character device"),
              (stat.S_ISBLK, "a block device"), (stat.S_ISFIFO, "a named pipe"),
              (stat.S_ISSOCK, "a socket"))


class Option:
    def __init__(self):
        self.value = False     # NAME VALUE
        self.attached = False  # NAME=VALUE
        self.regex = False     # its value is a regular expression


def ctest_options():
    """Option name -> Option, from the option column of ctest's help: `-L <regex>` takes a
    regular expression as the next argument, `--no-tests=<...>` and `--show-only[=format]` take
    their value after '='."""
    text = subprocess.run(["ctest", "--help"], capture_output=True, text=True).stdout
    options = {}
    for line in text.splitlines():
        if not re.match(r"  -", line):
            continue
        spec = line.split(" = ", 1)[0]
        for part in re.split(r",\s*", spec.strip()):
            m = re.match(r"(-[-\w.]+)(.*)", part)
            if m:
                name, rest = m.groups()
                option = options.setdefault(name, Option())
                option.value |= rest.startswith(" ") and bool(rest.strip())
                option.attached |= rest.startswith(("=", "[="))
                option.regex |= rest.strip() == "<regex>"
    for name in VALUES:
        if name in options and not options[name].attached:
            options[name].value = True
    return options


def wrong_value(name, value, folder):
    """What is wrong with an option's non-empty value, or None."""
    if name in OUTPUT_FILES:
        try:
            mode = os.stat(os.path.join(folder, value)).st_mode
        except FileNotFoundError:
            return None
        for is_kind, kind in FILE_KINDS:
            if is_kind(mode):
                return ("ctest option %s names %s, which is %s, not a regular file: ctest "
                        "would write its own file there; name a regular file, or a new one"
                        % (name, value, kind))
        return None
    if name not in VALUES:
        return None
    what = VALUES[name](value)
    if what is None and (name not in FILE_VALUES or re.search("[0-9]", value)):
        return None
    if name in FILE_VALUES and os.path.isfile(os.path.join(folder, value)):
        return None
    return "ctest option %s takes %s, not '%s'" % (name, what, value)


def wrong_regex(name, value):
    """What ctest says of a regular expression it cannot compile (CMake's syntax, not
    Python's), or None: it compiles it in an empty folder, where it finds no test."""
    with tempfile.TemporaryDirectory(prefix="ctest-regex-") as empty:
        said = subprocess.run(["ctest", "-N", name, value], cwd=empty, capture_output=True,
                              text=True, errors="replace")
    m = re.search(r"RegularExpression::compile\(\): (.*)", said.stdout + said.stderr)
    if not m:
        return None
    return ("ctest option %s takes a regular expression that ctest can compile, not '%s' (%s)"
            % (name, value, m.group(1).rstrip(".")))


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
                if not message and options[arg].regex:
                    message = wrong_regex(arg, args[i + 1])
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
