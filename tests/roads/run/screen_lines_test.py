#!/usr/bin/env python3
"""The run command's boot (scripts/boot.py) on a machine that stopped: of a text screen with
more rows than it shows (SCREEN_LINES), it shows the last ones, where the reason for the stop
stands, not the first. A stand-in machine gives the rows.
"""
import contextlib
import importlib.util
import io
import os
import unittest

BOOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts",
                    "boot.py")
spec = importlib.util.spec_from_file_location("boot", BOOT)
boot = importlib.util.module_from_spec(spec)
spec.loader.exec_module(boot)

HEADING = "run: the text screen's last lines:\n"


class Screen:
    """A stopped machine's text screen, as Machine.screen_lines gives it."""

    def __init__(self, rows):
        self.rows = rows

    def screen_lines(self):
        return self.rows


class ShowScreen(unittest.TestCase):
    def test_last_rows(self):
        full = ["row %d" % n for n in range(1, 26)]   # every row of an 80x25 screen
        self.assertLess(boot.SCREEN_LINES, len(full))
        cases = (
            # name, rows on the screen, rows shown
            ("full_screen", full, full[-boot.SCREEN_LINES:]),
            ("few_rows", full[:3], full[:3]),
        )
        for name, rows, shown in cases:
            with self.subTest(name):
                err = io.StringIO()
                with contextlib.redirect_stderr(err):
                    boot.show_screen(Screen(rows))
                said = err.getvalue()
                self.assertIn(HEADING, said)
                self.assertEqual(said.split(HEADING, 1)[1].splitlines(),
                                 ["  " + row for row in shown])


if __name__ == "__main__":
    unittest.main()
