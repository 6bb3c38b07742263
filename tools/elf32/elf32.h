// Reader of little-endian ELF32 i386 files for the host tools: the file header, the program
// headers, the section headers with their names, symbol tables and REL relocation sections.
// Every field is read as an explicit little-endian value (never by casting the file to host
// structs), so the reader builds the same for 64- and 32-bit hosts. Every offset and count is
// checked against the file size before anything is read; a malformed file is an elf32::error
// carrying the file's name and what is wrong. Rules beyond the format (which file types, which
// sections, which relocation types a tool accepts) are the tools' own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace elf32 {

inline constexpr size_t ehdr_size = 52;
inline constexpr size_t phdr_size = 32;
inline constexpr size_t shdr_size = 40;
inline constexpr size_t sym_size = 16;
inline constexpr size_t rel_size = 8;

enum : uint16_t { et_rel = 1, et_exec = 2 };
enum : uint16_t { em_386 = 3 };
enum : uint32_t { pt_load = 1, pt_note = 4 };
enum : uint32_t {
    sht_null = 0,
    sht_progbits = 1,
    sht_symtab = 2,
    sht_strtab = 3,
    sht_rela = 4,
    sht_note = 7,
    sht_nobits = 8,
    sht_rel = 9,
    sht_dynsym = 11,
    sht_gnu_versym = 0x6fffffff,
    sht_gnu_verneed = 0x6ffffffe,
    sht_gnu_verdef = 0x6ffffffd,
};
enum : uint32_t {
    shf_write = 1,
    shf_alloc = 2,
    shf_execinstr = 4,
    shf_merge = 0x10,
    shf_strings = 0x20,
};
enum : uint16_t { shn_undef = 0, shn_loreserve = 0xff00, shn_abs = 0xfff1, shn_common = 0xfff2 };
enum : uint8_t { stb_local = 0, stb_global = 1, stb_weak = 2 };
enum : uint8_t { stt_notype = 0, stt_object = 1, stt_func = 2, stt_section = 3, stt_file = 4 };
enum : uint8_t { r_386_32 = 1, r_386_pc32 = 2 };

// The file header; `ident_version` and `osabi` are identification bytes 6 and 7.
struct file_header {
    uint8_t ident_version, osabi;
    uint16_t type, machine;
    uint32_t version, entry, phoff, shoff, flags;
    uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};

struct segment {
    uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};

// `name` views the section name table; empty when the file has none.
struct section {
    std::string_view name;
    uint32_t type, flags, addr, offset, size, link, info, align, entsize;
};

// `name` views the symbol table's string table.
struct symbol {
    std::string_view name;
    uint32_t value, size;
    uint8_t bind, type;
    uint16_t shndx;
};

// One REL entry: the field's offset and the symbol index and type of its info word.
struct relocation {
    uint32_t offset;
    uint32_t symbol;
    uint8_t type;
};

// A malformed or unsupported file: `file()` names it, `what()` says what is wrong.
class error : public std::runtime_error {
public:
    error(std::string file, const std::string& what)
        : std::runtime_error(what), file_(std::move(file)) {}
    const std::string& file() const { return file_; }

private:
    std::string file_;
};

// A checked ELF32 i386 file. Construction reads the header and both header tables and checks:
// the identification (32-bit, little-endian, i386), that each table has entries of the
// standard size and lies inside the file, that every section with file bytes lies inside the
// file, and, when the header names a section name table (index not 0), that it is a string
// table holding every section's NUL-terminated name. Segment file data is not checked here:
// a tool that reads it checks it.
//
// The views (names, contents, bytes()) point into the file's bytes: either the caller's, which
// must outlive the object and all views taken from it, or, when the bytes are handed over as a
// vector rvalue, the object's own, shared by its copies.
class file {
public:
    file(std::string name, std::span<const uint8_t> bytes);
    file(std::string name, std::string_view bytes);
    file(std::string name, std::vector<uint8_t>&& bytes);

    const std::string& name() const { return name_; }
    std::span<const uint8_t> bytes() const { return bytes_; }
    const file_header& header() const { return header_; }
    const std::vector<segment>& segments() const { return segments_; }
    const std::vector<section>& sections() const { return sections_; }

    // The entries of the symbol table at section `index`, symbol 0 included. Refuses a section
    // that is not SHT_SYMTAB, entries not of 16 bytes, a link that is not a string table and a
    // name that does not lie, NUL-terminated, inside it.
    std::vector<symbol> symbols(uint32_t index) const;

    // The entries of the REL section at `index`. Refuses a section that is not SHT_REL and
    // entries not of 8 bytes; symbol indices and offsets are the caller's to check.
    std::vector<relocation> relocations(uint32_t index) const;

    // The file bytes of `s`; empty for SHT_NOBITS and SHT_NULL.
    std::span<const uint8_t> contents(const section& s) const;

    // Throws error naming this file.
    [[noreturn]] void fail(const std::string& what) const;

private:
    void parse();
    std::string describe(uint32_t index) const;

    std::string name_;
    std::shared_ptr<const std::vector<uint8_t>> owned_;
    std::span<const uint8_t> bytes_;
    file_header header_{};
    std::vector<segment> segments_;
    std::vector<section> sections_;
};

}  // namespace elf32
