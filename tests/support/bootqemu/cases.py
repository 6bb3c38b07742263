"""main() of every case script: a script holds one unittest.TestCase class whose test_<case>
methods are its cases.

  SCRIPT --list                   prints the cases, separated by ';' (CMake reads this at
                                  configure time: each case becomes one CTest test)
  SCRIPT [options] CASE           runs that case; exit status 0 when it passed, 128+N when a
                                  stop signal N ended it (it unwinds as on Ctrl-C)
"""
import argparse
import os
import sys
import unittest

from bootqemu.stop_signals import take_stop_signals


class Stopped(KeyboardInterrupt):
    """A stop signal (Ctrl-C's INT, TERM, HUP) ended the test: it unwinds as Ctrl-C makes it
    (a machine is ended, temporary folders go), and then ends with 128+N."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


def stop_on_signals(first=None):
    """From now on a stop signal raises Stopped, after first() (what the unwinding does not
    reach, such as processes started as sessions of their own). One ignored from the start
    stays ignored."""
    def stop(number, frame):
        if first:
            first()
        raise Stopped(number)

    take_stop_signals(stop)


def work_file(folder, name, data):
    """Writes data to folder/name (the folder made if need be); returns the path."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def case_names(test_class):
    """The cases of a TestCase class, in the order the class defines them."""
    names = []
    for cls in reversed(test_class.__mro__):
        for name in vars(cls):
            if name.startswith("test_") and name[5:] not in names:
                names.append(name[5:])
    return names


def main(test_class, add_options=None):
    """Parses the command line (add_options(parser) adds the script's own options), lists the
    cases or runs one. The parsed options are test_class.args for the cases to read."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true", help="print the cases and stop")
    parser.add_argument("case", nargs="?")
    if add_options:
        add_options(parser)
    if "--list" in sys.argv[1:]:
        print(";".join(case_names(test_class)))
        return 0
    args = parser.parse_args()
    if args.case not in case_names(test_class):
        parser.error("unknown case %r (the cases: %s)"
                     % (args.case, ", ".join(case_names(test_class))))
    test_class.args = args
    suite = unittest.TestSuite([test_class("test_" + args.case)])
    stop_on_signals()
    try:
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    except Stopped as stopped:
        return 128 + stopped.number
    return 0 if result.wasSuccessful() else 1
