// Fuzzes the module-file reader: the trailer split and the ELF parse must never read out of
// bounds, and every refusal must say why. What the reader accepts must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "module_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view file(reinterpret_cast<const char*>(data), size);
    modfile::signature_trailer t;
    std::string error;
    std::string_view elf = file;
    switch (modfile::read_trailer(file, t, error)) {
        case modfile::trailer_status::malformed:
            if (error.empty()) std::abort();
            return 0;
        case modfile::trailer_status::ok:
            if (t.elf_size + t.signer.size() + t.key_id.size() + t.signature.size() + 2 + 40 !=
                size)
                std::abort();
            elf = file.substr(0, t.elf_size);
            break;
        case modfile::trailer_status::absent:
            break;
    }
    modfile::elf_object obj;
    error.clear();
    if (modfile::parse(elf, obj, error) != 0) {
        if (error.empty()) std::abort();
        return 0;
    }
    // Accepted: every view lies in the input and every relocation fits its section.
    for (const modfile::section& s : obj.sections)
        if (s.type != modfile::sht_nobits && s.type != modfile::sht_null &&
            uint64_t(s.offset) + s.size > elf.size())
            std::abort();
    for (const modfile::rel_section& r : obj.relocations)
        for (const modfile::relocation& e : r.entries)
            if (e.symbol >= obj.symbols.size() ||
                uint64_t(e.offset) + 4 > obj.sections[r.target].size)
                std::abort();
    for (const modfile::modinfo_entry& e : obj.modinfo)
        if (e.key.empty() || e.key.data() < elf.data() ||
            e.value.data() + e.value.size() > elf.data() + elf.size())
            std::abort();
    return 0;
}
