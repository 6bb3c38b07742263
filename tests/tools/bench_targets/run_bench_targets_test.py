#!/usr/bin/env python3
"""bench/loader/run_bench.py's targets: a count's ratio to zlib alone is marked MISSED only
when above the bound, a payload without a target is not judged, and the last line counts the
missed among the judged (and the figures not measured)."""
import unittest

import run_bench


class Targets(unittest.TestCase):
    def test_marks_and_count(self):
        cases = (
            # count, zlib alone, the payload has a target, the text after the count
            (1000, 1000, True, "  ratio 1.000 (target <= 1.10)"),
            (1100, 1000, True, "  ratio 1.100 (target <= 1.10)"),
            (1101, 1000, True, "  ratio 1.101 (target <= 1.10) MISSED"),
            (2000, 1000, False,
             "  ratio 2.000 (no target: fixed cost dominates a payload this small)"),
        )
        targets = run_bench.Targets()
        for count, zlib, has_target, text in cases:
            with self.subTest(count=count, has_target=has_target):
                self.assertEqual(targets.ratio_text(count, zlib, has_target), text)
        self.assertEqual(targets.summary(), "missed targets: 1 of 3")
        targets.unmeasured = 2
        self.assertEqual(targets.summary(), "missed targets: 1 of 3; 2 not measured")


if __name__ == "__main__":
    unittest.main()
