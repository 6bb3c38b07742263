/*
 * Builds the 256-entry table of the reflected CRC-32 at compile time, then steps the raw register
 * through it one byte at a time.
 */
#include "crc32.h"

#include <array>

namespace image {
namespace {

constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320 ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr auto crc_table = make_table();

}  // namespace

uint32_t crc32_register_update(uint32_t reg, const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) reg = crc_table[(reg ^ data[i]) & 0xff] ^ (reg >> 8);
    return reg;
}

}  // namespace image
