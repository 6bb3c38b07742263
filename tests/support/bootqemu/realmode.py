"""The real-mode test disks (tests/support/realmode): a boot sector, then a harness linked with
the setup's 16-bit objects, which prints its checks on COM1.

  python3 -m bootqemu.realmode OUT BOOT_SECTOR HARNESS SECTORS
      writes a disk: the 512-byte boot sector, then the harness padded to SECTORS sectors
"""
import sys

from bootqemu.machine import exit_status


def harness_failures(status, serial):
    """What is wrong with a harness's run: it must start, finish, fail no check and leave the
    emulator with the status for checks passed."""
    lines = [l.strip() for l in serial.replace("\r", "").split("\n")]
    failed = []
    if "realmode: start" not in lines:
        failed.append("the harness never started")
    if any(l.startswith("FAIL") for l in lines) or "realmode: 0 failures" not in lines:
        failed.append("checks failed or the harness did not finish")
    if status != exit_status("checks_passed"):
        failed.append("exit status %d" % status)
    return failed


def make_disk(out, boot_sector, harness, sectors):
    with open(boot_sector, "rb") as f:
        boot = f.read()
    with open(harness, "rb") as f:
        body = f.read()
    if len(boot) != 512 or boot[510:] != b"\x55\xaa":
        sys.exit("realmode: %s: not a 512-byte boot sector" % boot_sector)
    if len(body) > sectors * 512:
        sys.exit("realmode: %s: larger than %d sectors" % (harness, sectors))
    with open(out, "wb") as f:
        f.write(boot + body + bytes(sectors * 512 - len(body)))


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    make_disk(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]))
