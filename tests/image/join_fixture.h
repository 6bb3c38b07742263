// A small, consistent set of joiner inputs: a real-mode part with the format's marks, a
// protected-mode part with a real gzip payload and the offsets its link would export, and a
// kernel proper whose file and relocation list make up the payload. Tests break one thing
// at a time and expect the joiner to name it.
#pragma once

#include "header_fields.h"
#include "image_join.h"
#include "le_bytes.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace image_test {

constexpr uint32_t fixture_version_at = 0x270;
constexpr const char* fixture_version =
    "3.19.3QZ_SMP (tester@bench) #1 SMP PREEMPT Thu Jan  1 00:00:00 UTC 2015";

inline uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

inline std::vector<uint8_t> gzip_bytes(const std::vector<uint8_t>& data) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 32);
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Real-mode part of `length` bytes (at least 0x2c0), signature last.
inline image::setup_part make_setup(uint32_t length = 0x2f0) {
    image::setup_part s;
    s.bin_name = "setup.bin";
    s.elf_name = "setup.elf";
    s.bytes.assign(length, 0);
    uint8_t* b = s.bytes.data();
    b[0] = 'M';
    b[1] = 'Z';
    std::memset(b + 2, 0x90, 0x2d);  // stub code
    b[0x1ef] = b[0x1f0] = 0xff;
    IMAGE_HEADER_PUT(b, boot_flag, 0xaa55);
    b[0x200] = 0xeb;
    b[0x201] = 0x66;
    IMAGE_HEADER_PUT(b, header, 0x53726448);
    IMAGE_HEADER_PUT(b, version, 0x020d);
    IMAGE_HEADER_PUT(b, kernel_alignment, 0x200000);
    IMAGE_HEADER_PUT(b, min_alignment, 13);
    std::memset(b + 0x268, 0xf4, 8);  // setup code
    std::strcpy(reinterpret_cast<char*>(b + fixture_version_at), fixture_version);
    elf32::put_le32(b + length - 4, 0x5a5aaa55);
    s.setup_entry = 0x268;
    s.setup_sig = length - 4;
    s.kernel_version_text = fixture_version_at;
    s.zeroed_start = align_up(length, 16);
    s.zeroed_end = s.zeroed_start + 0x1000;
    return s;
}

// Protected-mode part carrying `inflated` bytes as its payload, `tail` bytes of code after it.
inline image::pm_part make_pm(uint32_t inflated, uint32_t tail = 0x40) {
    image::pm_part p;
    p.bin_name = "pm.bin";
    p.elf_name = "pm.elf";
    std::vector<uint8_t> data(inflated);
    for (uint32_t i = 0; i < inflated; ++i) data[i] = uint8_t(i * 7 + (i >> 9));
    const std::vector<uint8_t> gz = gzip_bytes(data);

    p.payload_start = 0x101;
    p.payload_end = p.payload_start + uint32_t(gz.size());
    p.bytes.assign(p.payload_end + tail, 0xcc);
    p.bytes[0] = 0xe9;
    elf32::put_le32(p.bytes.data() + 1, 0x88 - 5);
    std::copy(gz.begin(), gz.end(), p.bytes.begin() + p.payload_start);
    p.entry32 = 0;
    p.pe_entry = 8;
    p.handover_entry = 0x44;
    p.relocate_self = 0x88;
    p.relocated_continue = p.payload_end;
    p.payload_isize = inflated;
    p.pm_file_end = align_up(uint32_t(p.bytes.size()) + 4, 16);
    p.zeroed_start = align_up(p.pm_file_end, 64);
    p.zeroed_end = p.zeroed_start + 0x9000;
    p.extract_offset =
        align_up(inflated + 4 > p.payload_end ? inflated + 4 - p.payload_end : 1, 4096);
    return p;
}

// Kernel proper spanning `span` bytes from 0x200000; the payload holds `file_size` bytes of
// its file and an 8-byte relocation list.
inline image::join_inputs make_inputs(uint32_t file_size = 0x3000, uint32_t span = 0x5000) {
    image::join_inputs in;
    in.setup = make_setup();
    in.pm = make_pm(file_size + 8);
    in.kernel.name = "kernel.elf";
    in.kernel.span_start = 0x200000;
    in.kernel.span_end = 0x200000 + span;
    return in;
}

}  // namespace image_test
