// Builds payloads for the loader tests: a small ELF32 kernel image with its relocation list,
// wrapped in one gzip member, and the ways to damage either.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace payload {

using bytes = std::vector<uint8_t>;

constexpr uint32_t phys_base = 0x200000;
constexpr uint32_t virt_base = 0x80200000;

// Segment 1: file offset 0x1000 -> physical 0x200000 (0x2000 bytes); segment 2: file offset
// 0x3000 -> physical 0x202000 (0x800 bytes in the file, 0x1000 in memory); a PT_NOTE between.
constexpr uint32_t seg1_offset = 0x1000, seg1_size = 0x2000;
constexpr uint32_t seg2_offset = 0x3000, seg2_size = 0x800, seg2_dest = 0x2000;
constexpr uint32_t elf_size = 0x3810;

struct kernel {
    bytes image;                   // ELF file, then the relocation list
    std::vector<uint32_t> fields;  // output offsets of the relocated fields (after placing)
    bytes placed;                  // what the output's first seg2_dest + seg2_size bytes
                                   // hold after placing, before relocation
};

// fields: offsets inside segment 1 that hold an absolute address and are listed for
// relocation (ascending). extra_entries are appended to the list as given (raw entries).
kernel make_kernel(const std::vector<uint32_t>& fields,
                   const std::vector<uint32_t>& extra_entries = {});

struct gzip_options {
    std::string fname;        // FNAME field when not empty
    int32_t isize_delta = 0;  // added to the trailer's size field
    uint32_t crc_xor = 0;     // flips bits of the trailer's CRC
};

// One gzip member around raw deflate data of data. header_size receives the bytes before the
// deflate data.
bytes gzip(const bytes& data, const gzip_options& options = {}, size_t* header_size = nullptr);

void put32(bytes& b, size_t offset, uint32_t value);
uint32_t get32(const uint8_t* p);

}  // namespace payload
