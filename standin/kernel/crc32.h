// Standard reflected CRC-32 (polynomial 0xEDB88320, initial and final inversion), as gzip uses.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Continues a CRC over len more bytes; start with crc = 0.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t len);
