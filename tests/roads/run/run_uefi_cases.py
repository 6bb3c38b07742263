#!/usr/bin/env python3
"""The run command's boot on the UEFI road (run_cases.py has the others): OVMF starts the
build's image, and the run shows COM1 and ends with the passed checks.

usage: run_uefi_cases.py --list | CASE --boot F --build D --workdir D --ovmf-code F --ovmf-vars F
"""
import sys

from bootqemu.cases import main
from run_cases import RunBoot, options


class RunUefi(RunBoot):
    def test_checks_pass(self):
        # The shell passes its whole command line, program name included.
        self.assert_checks_pass("uefi", program="bootimage.efi ")


if __name__ == "__main__":
    sys.exit(main(RunUefi, lambda parser: options(parser, ovmf=True)))
