// Little-endian field access on byte buffers. File formats are read and written through these,
// never by copying host structs, so the tools do not depend on the host's byte order, packing
// or pointer size. The caller guarantees that the bytes lie inside its buffer.
#pragma once

#include <cstdint>

namespace elf32 {

inline uint16_t get_le16(const void* at) {
    const auto* p = static_cast<const uint8_t*>(at);
    return uint16_t(p[0] | p[1] << 8);
}

inline uint32_t get_le32(const void* at) {
    const auto* p = static_cast<const uint8_t*>(at);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t get_le64(const void* at) {
    const auto* p = static_cast<const uint8_t*>(at);
    return uint64_t(get_le32(p)) | uint64_t(get_le32(p + 4)) << 32;
}

inline void put_le16(void* at, uint16_t v) {
    auto* p = static_cast<uint8_t*>(at);
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void put_le32(void* at, uint32_t v) {
    auto* p = static_cast<uint8_t*>(at);
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

inline void put_le64(void* at, uint64_t v) {
    auto* p = static_cast<uint8_t*>(at);
    put_le32(p, uint32_t(v));
    put_le32(p + 4, uint32_t(v >> 32));
}

// Appends v to a growing byte buffer (a std::vector<uint8_t> or alike).
template <class Buffer>
inline void append_le32(Buffer& out, uint32_t v) {
    uint8_t bytes[4];
    put_le32(bytes, v);
    out.insert(out.end(), bytes, bytes + 4);
}

}  // namespace elf32
