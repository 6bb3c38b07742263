// Option-file names from any command-line bytes: the name stays inside its 256 units, ends in a
// 0 unit, holds no '/', and copying stops at a name end or where the next character would not
// fit; the returned position never leaves the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "option_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    std::vector<efi_char16> name(option_name_units);  // exact size: overruns are seen
    const char* start = text.data();
    const char* end = convert_option_file_name(start, name.data());
    if (end < start || end > start + size) std::abort();

    size_t units = 0;
    while (units < option_name_units && name[units] != 0) ++units;
    if (units >= option_name_units) std::abort();
    for (size_t i = 0; i < units; ++i) {
        if (name[i] == '/') std::abort();
    }
    const char* first = skip_path_separators(start);
    if (end < first) std::abort();
    // Stopped early only when the buffer is (nearly) full.
    if (!option_name_ends(*end) && units < option_name_units - 2) std::abort();
    // ASCII text comes through unit for unit.
    bool ascii = true;
    for (const char* p = first; p < end; ++p) ascii = ascii && static_cast<uint8_t>(*p) < 0x80;
    if (ascii) {
        if (units != static_cast<size_t>(end - first)) std::abort();
        for (size_t i = 0; i < units; ++i) {
            const efi_char16 want = first[i] == '/' ? '\\' : static_cast<uint8_t>(first[i]);
            if (name[i] != want) std::abort();
        }
    }
    return 0;
}
