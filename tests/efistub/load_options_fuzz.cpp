// Load options to UTF-8: any units and any LoadOptionsSize. The conversion must stay inside the
// block size it reserved, end in one NUL, and decode back to the units with every unpaired
// surrogate replaced by U+FFFD.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot_record.h"

namespace {

// Code points of the counted units, computed independently of the stub's code.
std::vector<uint32_t> expected_code_points(const efi_char16* u, uint32_t n) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < n; ++i) {
        if (u[i] >= 0xd800 && u[i] < 0xdc00 && i + 1 < n && u[i + 1] >= 0xdc00 &&
            u[i + 1] < 0xe000) {
            out.push_back(0x10000 + ((u[i] - 0xd800u) << 10) + (u[i + 1] - 0xdc00u));
            ++i;
        } else {
            out.push_back(u[i] >= 0xd800 && u[i] < 0xe000 ? 0xfffd : u[i]);
        }
    }
    return out;
}

// Strict UTF-8 decoder; aborts on anything malformed.
std::vector<uint32_t> decode(const uint8_t* p, size_t n) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < n;) {
        const uint8_t b = p[i];
        size_t len = b < 0x80             ? 1
                     : (b & 0xe0) == 0xc0 ? 2
                     : (b & 0xf0) == 0xe0 ? 3
                     : (b & 0xf8) == 0xf0 ? 4
                                          : 0;
        if (len == 0 || i + len > n) std::abort();
        uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) std::abort();
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min[len] || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) std::abort();
        out.push_back(cp);
        i += len;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte shortens LoadOptionsSize below the data's length, as a firmware may.
    const uint32_t cut = data[0];
    std::vector<efi_char16> units((size - 1) / 2);
    std::memcpy(units.data(), data + 1, units.size() * 2);
    const uint32_t option_bytes = static_cast<uint32_t>(units.size() * 2);
    const uint32_t size_bytes = cut < option_bytes ? option_bytes - cut : option_bytes;

    const uint32_t count = load_option_unit_count(units.data(), size_bytes);
    if (count > size_bytes / 2) std::abort();
    for (uint32_t i = 0; i < count; ++i) {
        if (units[i] == 0 || units[i] == '\n') std::abort();
    }
    const uint32_t reserve = utf8_reserve_size(units.data(), count);
    std::vector<char> block(reserve);  // exactly the reserved size: the sanitizer sees overruns
    const uint32_t written = utf16_to_utf8(units.data(), count, block.data());
    if (written + 1 > reserve || block[written] != '\0') std::abort();
    if (std::memchr(block.data(), 0, written) != nullptr) std::abort();
    if (decode(reinterpret_cast<const uint8_t*>(block.data()), written) !=
        expected_code_points(units.data(), count)) {
        std::abort();
    }
    return 0;
}
