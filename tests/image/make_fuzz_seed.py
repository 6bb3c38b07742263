#!/usr/bin/env python3
"""Writes the seed of the ELF reader's fuzz corpus: a minimal ELF32 i386 executable with one
loadable segment, a note, and a symbol table of three symbols (one local, one undefined).

usage: make_fuzz_seed.py OUTPUT"""
import struct, sys

strtab = b"\0payload_start\0entry32\0local_one\0"
symbols = [(0, 0, 0, 0, 0, 0),
           (1, 0x101, 0, 0x10, 0, 0xfff1),   # global, absolute
           (15, 0, 0, 0x10, 0, 1),           # global in section 1
           (23, 4, 0, 0x00, 0, 0)]           # local, undefined
symtab = b"".join(struct.pack("<IIIBBH", *s) for s in symbols)
phoff = 52
phdrs = (struct.pack("<8I", 1, 0x1000, 0x80200000, 0x200000, 0x100, 0x3000, 7, 0x1000) +
         struct.pack("<8I", 4, 0x80, 0, 0, 0x20, 0x20, 4, 4))
symoff = phoff + len(phdrs)
stroff = symoff + len(symtab)
shoff = (stroff + len(strtab) + 3) & ~3
shdrs = (bytes(40) +
         struct.pack("<10I", 0, 2, 0, 0, symoff, len(symtab), 2, 1, 4, 16) +
         struct.pack("<10I", 0, 3, 0, 0, stroff, len(strtab), 0, 0, 1, 0))
ident = b"\x7fELF\x01\x01\x01" + bytes(9)
ehdr = ident + struct.pack("<HHIIIIIHHHHHH", 2, 3, 1, 0x80200000, phoff, shoff, 0,
                           52, 32, 2, 40, 3, 0)
body = ehdr + phdrs + symtab + strtab
body += bytes(shoff - len(body)) + shdrs
with open(sys.argv[1], "wb") as f:
    f.write(body)
