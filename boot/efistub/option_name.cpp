// Names of option files: from the 8-bit (UTF-8) command line to the UTF-16 path that the file
// protocol opens.
#include "option_files.h"

namespace {

constexpr uint32_t max_name_chars = option_name_units - 1;
constexpr efi_char16 replacement_unit = 0xfffd;

// Decodes one UTF-8 sequence of a name at p. A lead byte with the wrong number of
// continuation bytes, an overlong form, a surrogate or a value above U+10FFFF yields U+FFFD and
// consumes one byte. A sequence stops at a name end, which is never a continuation byte.
uint32_t decode_utf8(const char* p, uint32_t* consumed) {
    const uint8_t lead = static_cast<uint8_t>(p[0]);
    *consumed = 1;
    if (lead < 0x80) {
        return lead;
    }
    uint32_t length = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    if ((lead & 0xe0) == 0xc0) {
        length = 2, cp = lead & 0x1f, min = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, cp = lead & 0x0f, min = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return replacement_unit;
    }
    for (uint32_t i = 1; i < length; ++i) {
        const uint8_t b = static_cast<uint8_t>(p[i]);
        if ((b & 0xc0) != 0x80) {
            return replacement_unit;
        }
        cp = (cp << 6) | (b & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
        return replacement_unit;
    }
    *consumed = length;
    return cp;
}

}  // namespace

bool option_name_ends(char c) { return c == '\0' || c == ' ' || c == '\n'; }

const char* skip_path_separators(const char* p) {
    while (*p == '/' || *p == '\\') {
        ++p;
    }
    return p;
}

const char* convert_option_file_name(const char* p, efi_char16 name[option_name_units]) {
    p = skip_path_separators(p);
    uint32_t filled = 0;
    while (!option_name_ends(*p) && filled < max_name_chars) {
        uint32_t consumed = 0;
        const uint32_t cp = decode_utf8(p, &consumed);
        if (cp >= 0x10000) {
            if (filled + 2 > max_name_chars) {
                break;
            }
            name[filled++] = static_cast<efi_char16>(0xd800 | ((cp - 0x10000) >> 10));
            name[filled++] = static_cast<efi_char16>(0xdc00 | ((cp - 0x10000) & 0x3ff));
        } else {
            name[filled++] = cp == '/' ? efi_char16('\\') : static_cast<efi_char16>(cp);
        }
        p += consumed;
    }
    name[filled] = 0;
    return p;
}
