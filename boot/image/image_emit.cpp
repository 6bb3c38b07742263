// Emit pass of the joiner: writes the file laid out by compute_layout.
#include "crc32.h"
#include "header_fields.h"
#include "image_join.h"
#include "pe_headers.h"

#include <cstring>

namespace image {

std::vector<uint8_t> emit_image(const join_inputs& in, const image_layout& l) {
    std::vector<uint8_t> out(l.file_size, 0);
    uint8_t* img = out.data();

    std::memcpy(img, in.setup.bytes.data(), in.setup.bytes.size());
    std::memcpy(img + l.pm_offset, in.pm.bytes.data(), in.pm.bytes.size());

    IMAGE_HEADER_PUT(img, setup_sects, l.setup_sects);
    IMAGE_HEADER_PUT(img, syssize, l.syssize);
    IMAGE_HEADER_PUT(img, kernel_version, l.kernel_version);
    IMAGE_HEADER_PUT(img, heap_end_ptr, l.heap_end_ptr);
    IMAGE_HEADER_PUT(img, payload_offset, l.payload_offset);
    IMAGE_HEADER_PUT(img, payload_length, l.payload_length);
    IMAGE_HEADER_PUT(img, pref_address, l.pref_address);
    IMAGE_HEADER_PUT(img, init_size, l.init_size);
    IMAGE_HEADER_PUT(img, handover_offset, l.handover_offset);

    write_pe_headers(img, l);
    write_reloc_block(img, l);

    // The trailer is the register after the last byte before it, stored without inversion,
    // so the usual CRC-32 of the whole file comes out as 0xffffffff.
    const uint32_t reg = crc32_register_update(crc32_initial, img, l.trailer_offset);
    elf32::put_le32(img + l.trailer_offset, reg);
    return out;
}

}  // namespace image
