// A small reader of little-endian ELF32 i386 files: header, program headers, section headers,
// symbols and REL relocation sections. Fields are read explicitly, byte by byte, never by
// casting the file to host structs; every offset and count is checked against the file size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace payload {

constexpr uint32_t pt_load = 1;
constexpr uint32_t sht_symtab = 2;
constexpr uint32_t sht_rel = 9;
constexpr uint32_t shf_alloc = 0x2;
constexpr uint16_t shn_abs = 0xfff1;

struct elf_segment {
    uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};

struct elf_section {
    uint32_t name, type, flags, addr, offset, size, link, info, addralign, entsize;
};

struct elf_symbol {
    uint32_t value;
    uint16_t shndx;
    std::string name;
};

struct elf_rel {
    uint32_t offset;
    uint32_t type;
    uint32_t sym;
};

// Thrown for a malformed or unsupported file; the message names what is wrong.
struct elf_error {
    std::string message;
};

class elf32_file {
public:
    // Parses the header and both header tables. Throws elf_error.
    explicit elf32_file(std::vector<uint8_t> bytes);

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    uint16_t type() const { return type_; }
    uint32_t entry() const { return entry_; }
    uint32_t phoff() const { return phoff_; }
    const std::vector<elf_segment>& segments() const { return segments_; }
    const std::vector<elf_section>& sections() const { return sections_; }

    // Symbols of the symbol table section at index, relocations of the REL section at index.
    std::vector<elf_symbol> symbols(uint32_t section_index) const;
    std::vector<elf_rel> relocations(uint32_t section_index) const;

    uint32_t u32(uint32_t offset) const;
    uint16_t u16(uint32_t offset) const;

private:
    void need(uint32_t offset, uint64_t length, const char* what) const;

    std::vector<uint8_t> bytes_;
    uint16_t type_ = 0;
    uint32_t entry_ = 0;
    uint32_t phoff_ = 0;
    std::vector<elf_segment> segments_;
    std::vector<elf_section> sections_;
};

}  // namespace payload
