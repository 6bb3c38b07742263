#!/usr/bin/env python3
"""Builds the real-mode test disk, or boots it in QEMU and judges what it printed on COM1.

  run_realmode.py disk OUT BOOT_SECTOR HARNESS SECTORS
  run_realmode.py run QEMU DISK
"""
import subprocess
import sys


def make_disk(out, boot_sector, harness, sectors):
    boot = open(boot_sector, "rb").read()
    body = open(harness, "rb").read()
    if len(boot) != 512 or boot[510:] != b"\x55\xaa":
        sys.exit(f"run_realmode: {boot_sector}: not a 512-byte boot sector")
    if len(body) > sectors * 512:
        sys.exit(f"run_realmode: {harness}: larger than {sectors} sectors")
    with open(out, "wb") as f:
        f.write(boot + body + bytes(sectors * 512 - len(body)))


def run(qemu, disk):
    cmd = [qemu, "-nodefaults", "-machine", "pc", "-m", "32", "-vga", "std",
           "-display", "none", "-no-reboot", "-serial", "stdio",
           "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
           "-drive", f"file={disk},format=raw,if=ide,snapshot=on"]
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=540)
        out = p.stdout.decode("latin-1")
    except subprocess.TimeoutExpired as e:
        out = (e.stdout or b"").decode("latin-1")
    print(out)
    lines = [l.strip() for l in out.replace("\r", "").split("\n")]
    if "realmode: start" not in lines:
        sys.exit("run_realmode: the harness never started")
    if any(l.startswith("FAIL") for l in lines) or "realmode: 0 failures" not in lines:
        sys.exit("run_realmode: checks failed or the harness did not finish")


if __name__ == "__main__":
    if sys.argv[1] == "disk":
        make_disk(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
    else:
        run(sys.argv[2], sys.argv[3])
