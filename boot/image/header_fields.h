// Reads and writes boot-protocol header fields in an image buffer by the field's name in
// boot::setup_header, so that offsets and widths come from the one declaration of the header.
// The buffer must reach past the header (image offset 0x268).
#pragma once

#include "le_bytes.h"

#include <boot/boot_params.h>

#include <cstddef>
#include <cstdint>

namespace image {

inline uint64_t get_header_field(const uint8_t* image, size_t offset, size_t width) {
    const uint8_t* p = image + boot::header_image_offset + offset;
    switch (width) {
        case 1:
            return p[0];
        case 2:
            return elf32::get_le16(p);
        case 4:
            return elf32::get_le32(p);
        default:
            return elf32::get_le64(p);
    }
}

inline void put_header_field(uint8_t* image, size_t offset, size_t width, uint64_t v) {
    uint8_t* p = image + boot::header_image_offset + offset;
    switch (width) {
        case 1:
            p[0] = uint8_t(v);
            break;
        case 2:
            elf32::put_le16(p, uint16_t(v));
            break;
        case 4:
            elf32::put_le32(p, uint32_t(v));
            break;
        default:
            elf32::put_le64(p, v);
            break;
    }
}

}  // namespace image

#define IMAGE_HEADER_GET(buffer, field)                                        \
    ::image::get_header_field((buffer), offsetof(::boot::setup_header, field), \
                              sizeof(::boot::setup_header::field))
#define IMAGE_HEADER_PUT(buffer, field, value)                                 \
    ::image::put_header_field((buffer), offsetof(::boot::setup_header, field), \
                              sizeof(::boot::setup_header::field), (value))
