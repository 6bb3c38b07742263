"""ELF32 little-endian files read from Python: the section headers and the symbol tables. The
build's Python tools and the emulated-machine tests read a program's symbols through it."""
import struct

SHT_SYMTAB = 2


class Elf32:
    """The sections of an ELF32 little-endian file, each the tuple of its header's ten words
    (name, type, flags, addr, offset, size, link, info, addralign, entsize), and its symbols,
    each (name, value, size, type, binding, section index)."""

    def __init__(self, data, path):
        if len(data) < 52 or data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
            raise ValueError("%s: not an ELF32 little-endian file" % path)
        self.data = data
        shoff, = struct.unpack_from("<I", data, 0x20)
        shentsize, shnum, self.shstrndx = struct.unpack_from("<HHH", data, 0x2E)
        self.sections = [struct.unpack_from("<10I", data, shoff + i * shentsize)
                         for i in range(shnum)]
        self.symbols = []
        for sh in self.sections:
            if sh[1] != SHT_SYMTAB:
                continue
            strtab = self.sections[sh[6]]
            for at in range(sh[4], sh[4] + sh[5], 16):
                name, value, size, info, _, shndx = struct.unpack_from("<IIIBBH", data, at)
                self.symbols.append((self.string(strtab, name), value, size, info & 0xF,
                                     info >> 4, shndx))

    def string(self, table, offset):
        """The NUL-terminated string at offset in the string table section `table`."""
        start = table[4] + offset
        return self.data[start:self.data.index(b"\0", start)].decode("latin-1")

    def section_name(self, sh):
        return self.string(self.sections[self.shstrndx], sh[0])


def read(path):
    with open(path, "rb") as f:
        return Elf32(f.read(), path)
