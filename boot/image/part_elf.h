// What the joiner takes from a part's ELF file: its program headers and the values of its
// defined symbols, by name. The shared ELF32 reader checks the file; its refusals come out as
// join_errors naming the file.
#pragma once

#include "elf32.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace image {

class part_elf {
public:
    // Reads `bytes`; `name` is the file name used in errors.
    static part_elf parse(std::string name, const std::vector<uint8_t>& bytes);

    const std::string& name() const { return name_; }
    const std::vector<elf32::segment>& segments() const { return segments_; }

    // Value of a defined symbol; a global or weak definition wins over a local one.
    std::optional<uint32_t> symbol(std::string_view sym) const;
    // As symbol(), but a missing symbol is a join_error.
    uint32_t require_symbol(std::string_view sym) const;

private:
    std::string name_;
    std::vector<elf32::segment> segments_;
    std::map<std::string, uint32_t, std::less<>> globals_;
    std::map<std::string, uint32_t, std::less<>> locals_;
};

}  // namespace image
