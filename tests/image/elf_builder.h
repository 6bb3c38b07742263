// Writes small ELF32 i386 files for the joiner's tests: a program header table and a symbol
// table, nothing else. Fields are written little-endian, as the reader expects them.
#pragma once

#include "le_bytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace image_test {

// One symbol table entry; shndx 0xfff1 is the absolute section index, and a symbol with global
// false gets binding 0, local.
struct elf_symbol {
    std::string name;
    uint32_t value;
    bool global = true;
    uint16_t shndx = 0xfff1;  // absolute
};

// One program header; type 1 is a loadable segment, and the tests also use 4 for a note.
struct elf_load {
    uint32_t type;
    uint32_t paddr;
    uint32_t filesz;
    uint32_t memsz;
};

// Lays out the 52-byte ELF header, 32-byte program headers, the symbol table, the string table,
// then three 40-byte section headers at a 4-byte aligned offset: null, .symtab, .strtab. One
// segment and the symbol "a_symbol" give the symbol table at 84, 10 string bytes at 116, section
// headers at 128 and a 248-byte file.
inline std::vector<uint8_t> build_elf(const std::vector<elf_load>& segments,
                                      const std::vector<elf_symbol>& symbols) {
    using elf32::put_le16;
    using elf32::put_le32;
    std::string strtab(1, '\0');
    std::vector<uint8_t> symtab(16, 0);  // symbol 0 is the null symbol
    for (const auto& s : symbols) {
        uint8_t sym[16] = {};
        put_le32(sym, uint32_t(strtab.size()));
        put_le32(sym + 4, s.value);
        // The binding sits in the high nibble of st_info; the type nibble stays 0.
        sym[12] = uint8_t((s.global ? 1 : 0) << 4);
        put_le16(sym + 14, s.shndx);
        symtab.insert(symtab.end(), sym, sym + 16);
        strtab += s.name;
        strtab += '\0';
    }
    const uint32_t phoff = 52;
    const uint32_t symoff = phoff + 32 * uint32_t(segments.size());
    const uint32_t stroff = symoff + uint32_t(symtab.size());
    const uint32_t shoff = (stroff + uint32_t(strtab.size()) + 3) & ~3u;
    std::vector<uint8_t> f(shoff + 3 * 40, 0);
    uint8_t* b = f.data();
    b[0] = 0x7f;
    b[1] = 'E';
    b[2] = 'L';
    b[3] = 'F';
    b[4] = 1;
    b[5] = 1;
    b[6] = 1;
    put_le16(b + 16, 2);  // executable
    put_le16(b + 18, 3);  // i386
    put_le32(b + 20, 1);
    // e_phoff stays 0 when there are no program headers.
    put_le32(b + 28, segments.empty() ? 0 : phoff);
    put_le32(b + 32, shoff);
    put_le16(b + 40, 52);
    put_le16(b + 42, 32);
    put_le16(b + 44, uint16_t(segments.size()));
    put_le16(b + 46, 40);
    put_le16(b + 48, 3);
    for (size_t i = 0; i < segments.size(); ++i) {
        uint8_t* p = b + phoff + 32 * i;
        put_le32(p, segments[i].type);
        // vaddr is written 0x80000000 above paddr, so a reader that used the wrong field would get
        // different values.
        put_le32(p + 8, segments[i].paddr + 0x80000000u);
        put_le32(p + 12, segments[i].paddr);
        put_le32(p + 16, segments[i].filesz);
        put_le32(p + 20, segments[i].memsz);
    }
    std::copy(symtab.begin(), symtab.end(), b + symoff);
    std::copy(strtab.begin(), strtab.end(), b + stroff);
    // sh_type 2 marks the symbol table, sh_link 2 ties it to its string table, and each entry is
    // 16 bytes; all section names and e_shstrndx stay 0.
    uint8_t* sh = b + shoff + 40;  // section 1: .symtab, linked to section 2
    put_le32(sh + 4, 2);
    put_le32(sh + 16, symoff);
    put_le32(sh + 20, uint32_t(symtab.size()));
    put_le32(sh + 24, 2);
    put_le32(sh + 36, 16);
    sh += 40;  // section 2: .strtab
    put_le32(sh + 4, 3);
    put_le32(sh + 16, stroff);
    put_le32(sh + 20, uint32_t(strtab.size()));
    return f;
}

}  // namespace image_test
