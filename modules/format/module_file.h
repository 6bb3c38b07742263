#pragma once
// Reader of module files: the signature trailer at the file's end and the ELF32 relocatable
// object before it, read through the shared ELF32 reader. No I/O, independent of the host's
// pointer size, shared by the build's finishing tool, the module host and its fuzz target.
// Every field is read as an explicit little- or big-endian value; nothing is trusted until
// checked, and every refusal comes with a message naming what is wrong.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "elf32.h"

namespace modfile {

inline constexpr std::string_view signature_marker = "~Module signature appended~\n";
inline constexpr size_t signature_info_size = 12;
inline constexpr uint8_t algorithm_rsa = 1;
inline constexpr uint8_t hash_sha256 = 4;
inline constexpr uint8_t key_id_x509 = 1;

// Field view of the signature trailer. `elf_size` bytes at the start of the file are the
// signed object; the trailer follows them and ends the file.
struct signature_trailer {
    size_t elf_size = 0;
    uint8_t algorithm = 0;
    uint8_t hash = 0;
    uint8_t key_id_type = 0;
    std::string_view signer;
    std::string_view key_id;
    std::string_view signature;  // the RSA signature bytes, after the u16 big-endian count
};

enum class trailer_status { ok, absent, malformed };

// Splits the trailer off `file`. absent: the file does not end with the marker (an unsigned
// file); malformed: the marker is there but the lengths do not fit (message in `error`).
trailer_status read_trailer(std::string_view file, signature_trailer& out, std::string& error);

// Appends the trailer fields in file order to `out` (which holds the ELF file already).
// Returns false when a length does not fit its field.
bool append_trailer(std::string& out, std::string_view signer, std::string_view key_id,
                    std::string_view signature, std::string& error);

// The ELF names this reader and its users need, from the shared ELF32 reader.
using elf32::r_386_32;
using elf32::r_386_pc32;
using elf32::shf_alloc;
using elf32::shf_execinstr;
using elf32::shf_merge;
using elf32::shf_strings;
using elf32::shf_write;
using elf32::shn_abs;
using elf32::shn_common;
using elf32::shn_loreserve;
using elf32::shn_undef;
using elf32::sht_dynsym;
using elf32::sht_gnu_verdef;
using elf32::sht_gnu_verneed;
using elf32::sht_gnu_versym;
using elf32::sht_nobits;
using elf32::sht_note;
using elf32::sht_null;
using elf32::sht_progbits;
using elf32::sht_rel;
using elf32::sht_rela;
using elf32::sht_strtab;
using elf32::sht_symtab;
using elf32::stb_global;
using elf32::stb_local;
using elf32::stb_weak;
using elf32::stt_file;
using elf32::stt_func;
using elf32::stt_notype;
using elf32::stt_object;
using elf32::stt_section;

using section = elf32::section;
using symbol = elf32::symbol;
// A checked entry: offset + 4 <= the target section's size, symbol a valid index other than 0,
// type r_386_32 or r_386_pc32.
using relocation = elf32::relocation;

struct rel_section {
    uint32_t index;   // the REL section's own index
    uint32_t target;  // index of the section it patches
    std::vector<relocation> entries;
};

struct modinfo_entry {
    std::string_view key, value;
};

// A checked ELF32 relocatable i386 object. Views point into the bytes given to parse().
struct elf_object {
    std::vector<section> sections;
    std::vector<symbol> symbols;
    std::vector<rel_section> relocations;
    std::vector<modinfo_entry> modinfo;  // in file order; runs of NUL between entries skipped
    uint32_t symtab_index = 0;

    int find_section(std::string_view name) const;  // index or -1
    int find_symbol(std::string_view name) const;   // first symbol of that name or -1
    // The first value of `key` in .modinfo, or nullptr when absent.
    const std::string_view* info(std::string_view key) const;
    std::string_view bytes(const section& s, std::string_view file) const {
        return s.type == sht_nobits ? std::string_view() : file.substr(s.offset, s.size);
    }
};

// Parses and checks `elf` (the file without its trailer): header fields, section bounds,
// string tables, one symbol table, REL sections with only types 1 and 2 in bounds, .modinfo
// strings each ending in NUL. Returns 0, or -8 (ENOEXEC) with a message in `error`.
int parse(std::string_view elf, elf_object& out, std::string& error);

}  // namespace modfile
