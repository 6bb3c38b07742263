/*
 * Computes the reflected CRC-32 a byte at a time through a 256-entry table built on the first
 * call. The inversion on entry and exit lets successive calls chain.
 */
#include "crc32.h"

namespace {

uint32_t crc_table[256];
bool crc_table_ready;

void crc_table_build() {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
    crc_table_ready = true;
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t len) {
    if (!crc_table_ready) crc_table_build();
    crc = ~crc;
    for (size_t i = 0; i < len; i++) crc = crc_table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}
