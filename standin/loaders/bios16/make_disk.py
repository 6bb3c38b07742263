#!/usr/bin/env python3
"""Builds the raw test disk of the 16-bit test boot loader: the loader (bios16.bin) from sector
0, its options block at sector 64 (the layout of options_block.h) and the image file from
sector 72. Importable: build_disk(loader, image, out, **options); or run it:

usage: make_disk.py --loader bios16.bin --image bootimage --out disk.img [options]
"""
import argparse
import struct
import sys

SECTOR = 512
OPTIONS_LBA = 64
OPTIONS_SECTORS = 8
IMAGE_LBA = OPTIONS_LBA + OPTIONS_SECTORS
MAGIC = b"BIOS16OP"
CMDLINE_BYTES = 2048

SS_EQUALS_DS, CAN_USE_HEAP, HOOK, FILL, CLOSE_A20 = 0x1, 0x2, 0x4, 0x8, 0x10
FILL_BYTE = 0xA5
PROTOCOLS = {"none": 0, "new": 1, "old": 2}

# Defaults: the setup at 0x9000 with its heap and stack up to 0xF000 and the command line behind
# them at offset 0xF000 (below the BIOS's data at the top of low memory).
DEFAULTS = dict(segment=0x9000, setup_sectors=0, ss_equals_ds=False, heap_end_ptr=None,
                entry_sp=0xF000, vid_mode=0xFFFF, cmdline="", protocol="new",
                cmdline_linear=None, old_offset=0, type_of_loader=0xFF, hook=False, fill=False,
                close_a20=False)


class DiskError(Exception):
    pass


def options_block(image_bytes, **given):
    unknown = set(given) - set(DEFAULTS)
    if unknown:
        raise DiskError("unknown options: %s" % ", ".join(sorted(unknown)))
    o = dict(DEFAULTS, **given)
    if o["protocol"] not in PROTOCOLS:
        raise DiskError("protocol must be one of %s" % ", ".join(PROTOCOLS))
    text = o["cmdline"].encode("latin-1")
    if len(text) >= CMDLINE_BYTES:
        raise DiskError("command line longer than %d bytes" % (CMDLINE_BYTES - 1))
    flags = 0
    if o["ss_equals_ds"]:
        flags |= SS_EQUALS_DS
    if o["heap_end_ptr"] is not None:
        flags |= CAN_USE_HEAP
    if o["hook"]:
        flags |= HOOK
    if o["fill"]:
        flags |= FILL
    if o["close_a20"]:
        flags |= CLOSE_A20
    linear = o["cmdline_linear"]
    if linear is None:
        linear = o["segment"] * 16 + 0xF000
    head = struct.pack("<8sIIHHHHHHBBHI28x", MAGIC, IMAGE_LBA, image_bytes, o["segment"],
                       o["setup_sectors"], flags, o["heap_end_ptr"] or 0, o["entry_sp"],
                       o["vid_mode"], PROTOCOLS[o["protocol"]], o["type_of_loader"],
                       o["old_offset"], linear)
    assert len(head) == 64
    block = head + text.ljust(CMDLINE_BYTES, b"\0")
    return block.ljust(OPTIONS_SECTORS * SECTOR, b"\0")


def build_disk(loader, image, out, **options):
    """Writes the disk file out; options as in DEFAULTS (heap_end_ptr None = no heap)."""
    with open(loader, "rb") as f:
        code = f.read()
    if not SECTOR <= len(code) <= OPTIONS_LBA * SECTOR or code[510:512] != b"\x55\xaa":
        raise DiskError("%s: not a boot sector and program that end below sector %d"
                        % (loader, OPTIONS_LBA))
    with open(image, "rb") as f:
        data = f.read()
    disk = code.ljust(OPTIONS_LBA * SECTOR, b"\0") + options_block(len(data), **options) + data
    disk = disk.ljust((len(disk) + SECTOR - 1) // SECTOR * SECTOR, b"\0")
    with open(out, "wb") as f:
        f.write(disk)


def main():
    num = lambda s: int(s, 0)
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--loader", required=True)
    ap.add_argument("--image", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--segment", type=num)
    ap.add_argument("--setup-sectors", type=num)
    ap.add_argument("--ss-equals-ds", action="store_true", default=None)
    ap.add_argument("--heap-end-ptr", type=num)
    ap.add_argument("--entry-sp", type=num)
    ap.add_argument("--vid-mode", type=num)
    ap.add_argument("--cmdline")
    ap.add_argument("--protocol", choices=sorted(PROTOCOLS))
    ap.add_argument("--cmdline-linear", type=num)
    ap.add_argument("--old-offset", type=num)
    ap.add_argument("--type-of-loader", type=num)
    ap.add_argument("--hook", action="store_true", default=None)
    ap.add_argument("--fill", action="store_true", default=None,
                    help="fill the setup's memory behind its sectors with 0x%02X" % FILL_BYTE)
    ap.add_argument("--close-a20", action="store_true", default=None,
                    help="close A20 (port 0x92) before entering the setup")
    args = vars(ap.parse_args())
    files = [args.pop(k) for k in ("loader", "image", "out")]
    options = {k: v for k, v in args.items() if v is not None}
    try:
        build_disk(*files, **options)
    except (OSError, DiskError) as e:
        sys.stderr.write("make_disk.py: %s: %s\n" % (files[2], e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
