/*
 * Turns an ELF file's bytes into the joiner's view of a part. parse copies the program headers and
 * files each defined, named symbol of every symbol table into a local or global map by binding.
 * symbol and require_symbol then look names up, global map first.
 */
#include "part_elf.h"

#include "join_error.h"

namespace image {

part_elf part_elf::parse(std::string name, const std::vector<uint8_t>& bytes) {
    part_elf p;
    p.name_ = std::move(name);
    try {
        const elf32::file f(p.name_, bytes);
        p.segments_ = f.segments();
        for (uint32_t i = 0; i < f.sections().size(); ++i) {
            if (f.sections()[i].type != elf32::sht_symtab) continue;
            for (const elf32::symbol& y : f.symbols(i)) {
                if (y.shndx == elf32::shn_undef || y.name.empty()) continue;
                auto& table = y.bind == elf32::stb_local ? p.locals_ : p.globals_;
                // emplace keeps the first value, so a name defined twice with the same binding
                // keeps its earlier value.
                table.emplace(std::string(y.name), y.value);
            }
        }
    } catch (const elf32::error& e) {
        throw join_error(e.file(), e.what());
    }
    return p;
}

std::optional<uint32_t> part_elf::symbol(std::string_view sym) const {
    if (auto it = globals_.find(sym); it != globals_.end()) return it->second;
    if (auto it = locals_.find(sym); it != locals_.end()) return it->second;
    return std::nullopt;
}

uint32_t part_elf::require_symbol(std::string_view sym) const {
    auto v = symbol(sym);
    if (!v) throw join_error(name_, "symbol " + std::string(sym) + " is not defined");
    return *v;
}

}  // namespace image
