// A small reader for 32-bit little-endian x86 ELF files: the program header table and the
// defined symbols of the symbol table. Enough for the joiner to learn where the parts put
// their entries and how much memory the kernel proper spans. Every offset and count in the
// file is checked against its size; a malformed file is a join_error naming it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace image {

constexpr uint32_t elf_pt_load = 1;

struct elf32_segment {
    uint32_t type;
    uint32_t offset;
    uint32_t vaddr;
    uint32_t paddr;
    uint32_t filesz;
    uint32_t memsz;
};

class elf32_file {
public:
    // Parses `bytes`; `name` is the file name used in errors.
    static elf32_file parse(std::string name, const std::vector<uint8_t>& bytes);

    const std::string& name() const { return name_; }
    const std::vector<elf32_segment>& segments() const { return segments_; }

    // Value of a defined symbol; a global or weak definition wins over a local one.
    std::optional<uint32_t> symbol(std::string_view sym) const;
    // As symbol(), but a missing symbol is a join_error.
    uint32_t require_symbol(std::string_view sym) const;

private:
    std::string name_;
    std::vector<elf32_segment> segments_;
    std::map<std::string, uint32_t, std::less<>> globals_;
    std::map<std::string, uint32_t, std::less<>> locals_;
};

}  // namespace image
