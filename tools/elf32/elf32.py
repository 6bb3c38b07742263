"""ELF32 little-endian files read from Python: the section headers and the symbol tables. The
build's Python tools and the emulated-machine tests read a program's symbols through it.

Every read is checked against the file and the tables it lies in: a damaged or truncated file
raises ValueError with a message that names the file and what is wrong."""
import struct

SHT_SYMTAB = 2
SHT_STRTAB = 3
SHT_NOBITS = 8
SHN_LORESERVE = 0xFF00
HEADER_SIZE = 52
SECTION_HEADER_SIZE = 40
SYMBOL_SIZE = 16


class Elf32:
    """The sections of an ELF32 little-endian file, each the tuple of its header's ten words
    (name, type, flags, addr, offset, size, link, info, addralign, entsize), and its symbols,
    each (name, value, size, type, binding, section index)."""

    def __init__(self, data, path):
        self.path = path
        if (len(data) < HEADER_SIZE or data[:4] != b"\x7fELF" or data[4] != 1
                or data[5] != 1):
            raise ValueError("%s: not an ELF32 little-endian file" % path)
        self.data = data
        shoff, = struct.unpack_from("<I", data, 0x20)
        shentsize, shnum, self.shstrndx = struct.unpack_from("<HHH", data, 0x2E)
        if shnum and shentsize < SECTION_HEADER_SIZE:
            raise self.error("section headers of %d bytes, fewer than %d"
                             % (shentsize, SECTION_HEADER_SIZE))
        if shoff + shnum * shentsize > len(data):
            raise self.error("the section table (%d headers at 0x%x) runs past the end of the"
                             " file (%d bytes)" % (shnum, shoff, len(data)))
        self.sections = [struct.unpack_from("<10I", data, shoff + i * shentsize)
                         for i in range(shnum)]
        for index, sh in enumerate(self.sections):
            if sh[1] != SHT_NOBITS and sh[4] + sh[5] > len(data):
                raise self.error("the contents of section %d (%d bytes at 0x%x) run past the"
                                 " end of the file (%d bytes)" % (index, sh[5], sh[4], len(data)))
        self.symbols = []
        for index, sh in enumerate(self.sections):
            if sh[1] != SHT_SYMTAB:
                continue
            if sh[5] % SYMBOL_SIZE:
                raise self.error("symbol table (section %d) of %d bytes, not a whole number of"
                                 " %d-byte entries" % (index, sh[5], SYMBOL_SIZE))
            strtab = self.section(sh[6], "the string table of symbol table (section %d)" % index)
            for at in range(sh[4], sh[4] + sh[5], SYMBOL_SIZE):
                name, value, size, info, _, shndx = struct.unpack_from("<IIIBBH", data, at)
                if len(self.sections) <= shndx < SHN_LORESERVE:
                    raise self.error("symbol %d is in section %d, past the section table (%d"
                                     " sections)" % (len(self.symbols), shndx,
                                                     len(self.sections)))
                self.symbols.append((self.string(strtab, name), value, size, info & 0xF,
                                     info >> 4, shndx))

    def error(self, what):
        """The ValueError for a damaged file: the file and what is wrong."""
        return ValueError("%s: %s" % (self.path, what))

    def section(self, index, what):
        """The header of section `index`, which the file names as `what`."""
        if index >= len(self.sections):
            raise self.error("%s is section %d, past the section table (%d sections)"
                             % (what, index, len(self.sections)))
        return self.sections[index]

    def contents(self, sh):
        """The bytes of section sh in the file (none for a section without contents)."""
        if sh[1] == SHT_NOBITS:
            return b""
        return self.data[sh[4]:sh[4] + sh[5]]

    def string(self, table, offset):
        """The NUL-terminated string at offset in the string table section `table`."""
        if table[1] != SHT_STRTAB:
            raise self.error("a string is read from a section of type %d, not a string table"
                             % table[1])
        if offset >= table[5]:
            raise self.error("string at %d, past the end of its string table (%d bytes)"
                             % (offset, table[5]))
        end = self.data.find(b"\0", table[4] + offset, table[4] + table[5])
        if end < 0:
            raise self.error("string at %d runs to the end of its string table (%d bytes)"
                             " without its NUL" % (offset, table[5]))
        return self.data[table[4] + offset:end].decode("latin-1")

    def section_name(self, sh):
        return self.string(self.section(self.shstrndx, "the section name table"), sh[0])


def read(path):
    with open(path, "rb") as f:
        return Elf32(f.read(), path)
