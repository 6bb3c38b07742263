// CRC-32, reflected, polynomial 0xEDB88320. The image trailer stores the register after the
// last byte without the final inversion; the usual checksum (gzip, zlib) is its complement.
#pragma once

#include <cstddef>
#include <cstdint>

namespace image {

constexpr uint32_t crc32_initial = 0xffffffff;

// Feeds n bytes into the raw CRC register and returns the new register value: no inversion on
// the way in or out (start from crc32_initial; the usual checksum is the complement of the
// result).
uint32_t crc32_register_update(uint32_t reg, const uint8_t* data, size_t n);

}  // namespace image
