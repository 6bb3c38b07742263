#!/usr/bin/env python3
"""Stands in for a test that needs a piece this partial build leaves out (the CMake setting
LEAVE_OUT, cmake/prerequisites.cmake): says which, and reports the test skipped (status 77, the
test's SKIP_RETURN_CODE), so that the test summary names it.

usage: left_out.py TEST PIECE...
"""
import sys

LEFT_OUT_STATUS = 77

if __name__ == "__main__":
    test, pieces = sys.argv[1], sys.argv[2:]
    print("%s: skipped: this build leaves out %s (LEAVE_OUT)" % (test, ", ".join(pieces)))
    sys.exit(LEFT_OUT_STATUS)
