#!/usr/bin/env python3
"""Makes a small payload for the loader: an ELF32 executable with two PT_LOAD segments and a
PT_NOTE, followed by its relocation list, as one gzip member; and the linker-script fragment
that gives the payload stage's two numbers (payload_isize, payload_max_lead).

usage: make_payload.py <payload.gz> <payload.ld> [--fname NAME]
"""
import struct
import sys
import zlib

PHYS = 0x200000
VIRT = 0x80200000


def kernel_image():
    # Segment 1: file offset 0x1000 -> physical 0x200000, 0x2000 bytes; holds a few absolute
    # addresses (some unaligned) that the relocation list names.
    seg1 = bytearray(0x2000)
    seg1[0:4] = b"\xf4\xeb\xfd\x90"  # hlt; jmp .-1; nop
    fields = [0x10, 0x23, 0x101, 0x1ffc]
    for off in fields:
        seg1[off:off + 4] = struct.pack("<I", VIRT + 0x400 + off)
    # Segment 2: file offset 0x3000 -> physical 0x202000, 0x800 bytes in the file.
    seg2 = bytes((i * 7) & 0xff for i in range(0x800))
    phdrs = [
        (1, 0x1000, VIRT, PHYS, len(seg1), len(seg1), 5, 0x1000),
        (1, 0x3000, VIRT + 0x2000, PHYS + 0x2000, len(seg2), 0x1000, 6, 0x1000),
        (4, 0x3800, 0, 0, 0x10, 0x10, 4, 4),
    ]
    ehdr = struct.pack("<4s12sHHIIIIIHHHHHH", b"\x7fELF", b"\x01\x01\x01" + bytes(9), 2, 3, 1,
                       VIRT, 52, 0, 0, 52, 32, len(phdrs), 40, 0, 0)
    image = bytearray(0x3810)
    image[0:52] = ehdr
    for i, ph in enumerate(phdrs):
        image[52 + 32 * i:84 + 32 * i] = struct.pack("<8I", *ph)
    image[0x1000:0x3000] = seg1
    image[0x3000:0x3800] = seg2
    relocs = struct.pack("<I", 0) + b"".join(struct.pack("<I", VIRT + f) for f in fields)
    return bytes(image) + relocs


def gzip_member(data, fname=None):
    comp = zlib.compressobj(9, zlib.DEFLATED, -15)
    deflated = comp.compress(data) + comp.flush()
    flags = 0x08 if fname else 0
    head = struct.pack("<BBBBIBB", 0x1f, 0x8b, 8, flags, 0, 2, 3)
    if fname:
        head += fname.encode() + b"\0"
    tail = struct.pack("<II", zlib.crc32(data) & 0xffffffff, len(data) & 0xffffffff)
    return head + deflated + tail, len(head)


def max_lead(member, header_len):
    # Feeds the deflate data a byte at a time and records how far the output ran ahead.
    d = zlib.decompressobj(-15)
    out = 0
    lead = 0
    for i in range(header_len, len(member)):
        out += len(d.decompress(member[i:i + 1]))
        lead = max(lead, out - (i + 1))
    return max(lead, 0)


def main(argv):
    if len(argv) not in (3, 5):
        sys.exit(__doc__)
    fname = argv[4] if len(argv) == 5 else None
    data = kernel_image()
    member, header_len = gzip_member(data, fname)
    with open(argv[1], "wb") as f:
        f.write(member)
    with open(argv[2], "w") as f:
        f.write("payload_isize = 0x%x;\npayload_max_lead = 0x%x;\n"
                % (len(data), max_lead(member, header_len)))


if __name__ == "__main__":
    main(sys.argv)
