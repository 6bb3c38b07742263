/*
 * Reads an ELF32 i386 file that it owns into a type, an entry point and lists of segments and
 * sections, and decodes symbols and REL entries on request. Every field read goes through u32 or
 * u16, which call need, so each access is bounds-checked. A read that falls outside throws
 * elf_error with a message naming the part concerned.
 */
#include "elf32.h"

#include <utility>

namespace payload {

namespace {

// These are the ELF32 entry sizes and the i386 machine number used by the checks below.
constexpr uint32_t ehdr_size = 52;
constexpr uint32_t phdr_size = 32;
constexpr uint32_t shdr_size = 40;
constexpr uint16_t em_386 = 3;

}  // namespace

uint32_t elf32_file::u32(uint32_t offset) const
{
    need(offset, 4, "field");
    const uint8_t* p = bytes_.data() + offset;
    // p[3] is widened before the 24-bit shift so its top bit lands in an unsigned value.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t elf32_file::u16(uint32_t offset) const
{
    need(offset, 2, "field");
    const uint8_t* p = bytes_.data() + offset;
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void elf32_file::need(uint32_t offset, uint64_t length, const char* what) const
{
    // Tests offset first so that bytes_.size() - offset cannot wrap. The length is 64-bit so a
    // table size computed from a count does not overflow.
    if (offset > bytes_.size() || length > bytes_.size() - offset)
        throw elf_error{std::string(what) + " lies beyond the end of the file"};
}

elf32_file::elf32_file(std::vector<uint8_t> bytes) : bytes_(std::move(bytes))
{
    // The size is checked before any identification byte, so the header reads below always lie
    // inside the buffer.
    if (bytes_.size() < ehdr_size || bytes_[0] != 0x7f || bytes_[1] != 'E' || bytes_[2] != 'L' ||
        bytes_[3] != 'F')
        throw elf_error{"not an ELF file"};
    if (bytes_[4] != 1 || bytes_[5] != 1)
        throw elf_error{"not a little-endian ELF32 file"};
    if (u16(18) != em_386)
        throw elf_error{"not an i386 ELF file"};
    type_ = u16(16);
    entry_ = u32(24);
    phoff_ = u32(28);
    uint32_t shoff = u32(32);
    uint16_t phentsize = u16(42), phnum = u16(44), shentsize = u16(46), shnum = u16(48);

    if (phnum) {
        if (phentsize != phdr_size)
            throw elf_error{"program header entries are not 32 bytes"};
        // The whole table is checked once, so a short file is reported as a table problem rather
        // than as a single field.
        need(phoff_, uint64_t(phnum) * phdr_size, "program header table");
        for (uint32_t i = 0; i < phnum; i++) {
            uint32_t o = phoff_ + i * phdr_size;
            segments_.push_back({u32(o), u32(o + 4), u32(o + 8), u32(o + 12), u32(o + 16),
                                 u32(o + 20), u32(o + 24), u32(o + 28)});
        }
    }
    if (shnum) {
        if (shentsize != shdr_size)
            throw elf_error{"section header entries are not 40 bytes"};
        need(shoff, uint64_t(shnum) * shdr_size, "section header table");
        for (uint32_t i = 0; i < shnum; i++) {
            uint32_t o = shoff + i * shdr_size;
            sections_.push_back({u32(o), u32(o + 4), u32(o + 8), u32(o + 12), u32(o + 16),
                                 u32(o + 20), u32(o + 24), u32(o + 28), u32(o + 32), u32(o + 36)});
        }
    }
}

std::vector<elf_symbol> elf32_file::symbols(uint32_t index) const
{
    if (index >= sections_.size() || sections_[index].type != sht_symtab)
        throw elf_error{"relocation section does not link to a symbol table"};
    const elf_section& s = sections_[index];
    need(s.offset, s.size, "symbol table");
    if (s.link >= sections_.size())
        throw elf_error{"symbol table links to a missing string table"};
    const elf_section& strtab = sections_[s.link];
    need(strtab.offset, strtab.size, "string table");
    std::vector<elf_symbol> out;
    // Any bytes after the last whole 16-byte entry are ignored.
    for (uint32_t o = s.offset; o + 16 <= s.offset + s.size; o += 16) {
        elf_symbol sym{u32(o + 4), u16(o + 14), {}};
        uint32_t name = u32(o);
        // The name is copied up to its NUL or the end of the string table, whichever comes first.
        // An offset past the table gives an empty name.
        for (uint32_t k = name; k < strtab.size && bytes_[strtab.offset + k]; k++)
            sym.name += static_cast<char>(bytes_[strtab.offset + k]);
        out.push_back(std::move(sym));
    }
    return out;
}

std::vector<elf_rel> elf32_file::relocations(uint32_t index) const
{
    // at throws std::out_of_range, not elf_error, for an index past the section list. The section
    // type is not checked here.
    const elf_section& s = sections_.at(index);
    need(s.offset, s.size, "relocation section");
    if (s.size % 8)
        throw elf_error{"relocation section size is not a multiple of 8"};
    std::vector<elf_rel> out;
    for (uint32_t o = s.offset; o < s.offset + s.size; o += 8) {
        uint32_t info = u32(o + 4);
        // The type is the low byte of info and the symbol index is the rest.
        out.push_back({u32(o), info & 0xff, info >> 8});
    }
    return out;
}

}  // namespace payload
