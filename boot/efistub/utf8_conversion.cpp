// Load options (UTF-16 from the firmware) to the UTF-8 command line: how many units belong to
// the text, how many bytes to reserve for them, and the conversion itself.
#include "boot_record.h"

namespace {

// Text ends at a line feed as well as at a 0 unit.
constexpr efi_char16 unit_line_feed = 0x000a;

bool is_high_surrogate(efi_char16 u) { return u >= 0xd800 && u <= 0xdbff; }
bool is_low_surrogate(efi_char16 u) { return u >= 0xdc00 && u <= 0xdfff; }
bool is_surrogate(efi_char16 u) { return u >= 0xd800 && u <= 0xdfff; }

}  // namespace

// Counting stops at the first 0 unit, line feed or the end of size_bytes. An odd final byte is
// dropped: 7 bytes give a limit of 3 units. A null pointer gives 0.
uint32_t load_option_unit_count(const efi_char16* units, uint32_t size_bytes) {
    if (units == nullptr) {
        return 0;
    }
    const uint32_t limit = size_bytes / 2;
    uint32_t count = 0;
    while (count < limit && units[count] != 0 && units[count] != unit_line_feed) {
        ++count;
    }
    return count;
}

// The result counts 1 for the terminating 0, plus 1 to 3 bytes per unit. A surrogate pair is
// reserved 6 bytes but written as 4. A lone surrogate is reserved 3 and written as U+FFFD, also 3.
// So the reserve always covers what utf16_to_utf8 writes.
uint32_t utf8_reserve_size(const efi_char16* units, uint32_t count) {
    uint32_t size = 1;
    for (uint32_t i = 0; i < count; ++i) {
        const efi_char16 u = units[i];
        size += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    }
    return size;
}

uint32_t utf16_to_utf8(const efi_char16* units, uint32_t count, char* out) {
    uint8_t* dst = reinterpret_cast<uint8_t*>(out);
    uint32_t written = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t cp = units[i];
        // A pair joins into one code point. Example: D83D DE00 gives 0x10000 + (0x3d << 10) +
        // 0x200 = 0x1F600, written as 4 bytes.
        if (is_high_surrogate(units[i]) && i + 1 < count && is_low_surrogate(units[i + 1])) {
            cp = 0x10000 + ((static_cast<uint32_t>(units[i]) & 0x3ff) << 10) +
                 (units[i + 1] & 0x3ffu);
            ++i;
        } else if (is_surrogate(units[i])) {
            // An unpaired surrogate becomes U+FFFD.
            cp = 0xfffd;
        }
        if (cp < 0x80) {
            dst[written++] = static_cast<uint8_t>(cp);
        } else if (cp < 0x800) {
            dst[written++] = static_cast<uint8_t>(0xc0 | (cp >> 6));
            dst[written++] = static_cast<uint8_t>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            dst[written++] = static_cast<uint8_t>(0xe0 | (cp >> 12));
            dst[written++] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3f));
            dst[written++] = static_cast<uint8_t>(0x80 | (cp & 0x3f));
        } else {
            dst[written++] = static_cast<uint8_t>(0xf0 | (cp >> 18));
            dst[written++] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3f));
            dst[written++] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3f));
            dst[written++] = static_cast<uint8_t>(0x80 | (cp & 0x3f));
        }
    }
    // The terminating 0 is written but not counted in the result, so out needs utf8_reserve_size
    // bytes.
    dst[written] = 0;
    return written;
}
