#!/usr/bin/env python3
"""What the UEFI road's shell cannot pass on to the image as given (bootqemu/uefi.py,
shell_cannot_carry, as found on the firmware's shell), and the run command's boot refusing such a
kernel command line before any machine starts."""
import argparse
import contextlib
import importlib.util
import io
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))

from bootqemu.uefi import shell_cannot_carry  # noqa: E402

BOOT = os.path.join(HERE, "..", "..", "..", "scripts", "boot.py")


class ShellLine(unittest.TestCase):
    def test_cannot_carry(self):
        cases = (
            # name, line, a word of the reason (None: the shell passes it on)
            ("specials_escaped", "console=ttyS0 a=%cwd% b#c ^^#d", None),
            ("greater_within_words", "a>b 2>x >>ax <x 3> y", None),
            ("quoted", '"a > b" "c | d" ""', None),
            ("caret_keeps", 'a^"b "c" x^|y ^^^|z e^', None),
            ("blanks_and_letters", "  a   b\tc \u00e9\U0001f600", None),
            ("empty", "", None),
            ("blank_at_end", "a ", "ends in a blank"),
            ("tab_at_end", "a\t", "ends in a blank"),
            ("control_bytes", "a\tb\x01c\x1bd\x7fe", None),
            ("newline", "a\nb", "byte 2 is a newline (0x0a), where the shell's line ends"),
            ("carriage_return", "\u00e9\rb", "byte 3 is a carriage return (0x0d)"),
            ("not_utf8", "a\u20ac\udcffb", "byte 5, 0xff, is not part of a UTF-8 character"),
            ("utf8_cut_short", "ab\udcc3", "byte 3, 0xc3, is not part"),
            ("utf8_surrogate", "a\udced\udca0\udc80", "byte 2, 0xed, is not part"),
            ("utf8_past_last_letter", "a\udcf4\udc90\udc80\udc80", "byte 2, 0xf4, is not part"),
            ("pipe", "a|b", "pipe"),
            ("pipe_after_two_carets", "a^^|b", "pipe"),
            ("pipe_after_quotes", '"a"|b', "pipe"),
            ("quote_alone", 'a"b', "partner"),
            ("quote_after_two_carets", 'a^^"b "c"', "partner"),
            ("caret_before_percent", "x^%y", "caret"),
            ("redirection", "console=ttyS0 > x.txt", "'>'"),
            ("redirection_appending", "a 2>> b", "'2>>'"),
            ("input_at_end", "a <", "'<'"),
        )
        for name, line, reason in cases:
            with self.subTest(name):
                said = shell_cannot_carry(line)
                if reason is None:
                    self.assertIsNone(said)
                else:
                    self.assertIn(reason, said or "")
                    self.assertNotIn("\n", said)

    def test_run_refuses_before_booting(self):
        """The run command's boot says why and ends with 2, before any file is written."""
        spec = importlib.util.spec_from_file_location("boot", BOOT)
        boot = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(boot)
        args = argparse.Namespace(road="uefi", cmdline="console=ttyS0 | more")
        err = io.StringIO()
        with tempfile.TemporaryDirectory() as workdir:
            with contextlib.redirect_stderr(err), self.assertRaises(SystemExit) as ended:
                boot.road_args(args, {}, workdir)
            self.assertEqual(os.listdir(workdir), [])
        self.assertEqual(ended.exception.code, 2)
        self.assertEqual(err.getvalue(), "run: the UEFI shell cannot pass this kernel command "
                         "line on as it is: | outside double quotes, which the shell takes for "
                         "a pipe\n")


if __name__ == "__main__":
    unittest.main()
