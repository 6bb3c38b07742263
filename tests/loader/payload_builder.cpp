/*
 * Writes little-endian values and builds the loader tests' inputs by hand. make_kernel lays out an
 * ELF32 executable with three program headers, fills its two loadable segments with byte patterns,
 * plants absolute addresses at the listed field offsets, and appends the relocation list after the
 * ELF file; it also returns the bytes the loader should place. gzip wraps data in one gzip member
 * whose header and trailer are built here, so a test can add a file name or alter the stored CRC
 * and size.
 */
#include "payload_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace payload {

void put32(bytes& b, size_t offset, uint32_t value) {
    // Lowest byte first; offset + 4 must already lie within b.
    for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get32(const uint8_t* p) {
    // p[3] is widened before the shift, so a top byte of 0x80 or more cannot overflow a signed
    // int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

namespace {

void put16(bytes& b, size_t offset, uint16_t value) {
    b[offset] = static_cast<uint8_t>(value);
    b[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Program headers start at 52, right after the ELF32 header, each 32 bytes as eight words: type,
// offset, vaddr, paddr, filesz, memsz, flags, align.
void put_phdr(bytes& b, int index, const uint32_t (&v)[8]) {
    for (int i = 0; i < 8; ++i) put32(b, 52 + 32 * index + 4 * i, v[i]);
}

}  // namespace

kernel make_kernel(const std::vector<uint32_t>& fields,
                   const std::vector<uint32_t>& extra_entries) {
    kernel k;
    bytes& img = k.image;
    img.assign(elf_size, 0);
    // Identification bytes: 32-bit class, little-endian data, version 1.
    img[0] = 0x7f, img[1] = 'E', img[2] = 'L', img[3] = 'F';
    img[4] = 1, img[5] = 1, img[6] = 1;
    put16(img, 16, 2);  // executable
    put16(img, 18, 3);  // i386
    put32(img, 20, 1);
    put32(img, 24, 0xdeadbeef);  // entry: never used
    put32(img, 28, 52);          // phoff
    put16(img, 40, 52);
    put16(img, 42, 32);
    put16(img, 44, 3);  // phnum
    // Flags 5 and 6 are read+execute and read+write; segment 2's memsz 0x1000 exceeds its filesz
    // 0x800, and the PT_NOTE at 0x3800 ends exactly at elf_size.
    put_phdr(img, 0, {1, seg1_offset, virt_base, phys_base, seg1_size, seg1_size, 5, 0x1000});
    put_phdr(img, 1, {4, 0x3800, 0, 0, 0x10, 0x10, 4, 4});
    put_phdr(img, 2,
             {1, seg2_offset, virt_base + seg2_dest, phys_base + seg2_dest, seg2_size, 0x1000, 6,
              0x1000});
    for (uint32_t i = 0; i < seg1_size; ++i)
        img[seg1_offset + i] = static_cast<uint8_t>(i * 13 + 1);
    for (uint32_t i = 0; i < seg2_size; ++i) img[seg2_offset + i] = static_cast<uint8_t>(i * 7 + 3);
    // Written after the pattern so it overwrites it; for f = 0x10 the file bytes at 0x1010 hold
    // 0x80201010.
    for (uint32_t f : fields) put32(img, seg1_offset + f, virt_base + 0x1000 + f);

    // Segment 2 goes straight after segment 1 because seg2_dest equals seg1_size; its zero-filled
    // memory tail is left out.
    k.placed.assign(img.begin() + seg1_offset, img.begin() + seg1_offset + seg1_size);
    k.placed.insert(k.placed.end(), img.begin() + seg2_offset,
                    img.begin() + seg2_offset + seg2_size);
    k.fields = fields;

    // The list is one zero word, then virt_base + f for each field, then the raw extra entries.
    size_t at = img.size();
    img.resize(at + 4 * (1 + fields.size() + extra_entries.size()), 0);
    at += 4;  // the list's leading zero
    for (uint32_t f : fields) put32(img, at, virt_base + f), at += 4;
    for (uint32_t e : extra_entries) put32(img, at, e), at += 4;
    return k;
}

bytes gzip(const bytes& data, const gzip_options& options, size_t* header_size) {
    // Magic, method 8 (deflate), no flags, zero mtime, XFL 2, OS 3; flag 0x08 marks the
    // NUL-terminated FNAME that follows.
    bytes out = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
    if (!options.fname.empty()) {
        out[3] = 0x08;
        // Room first: GCC 12 takes the copy on growth for a read past the header.
        out.reserve(out.size() + options.fname.size() + 1);
        out.insert(out.end(), options.fname.begin(), options.fname.end());
        out.push_back(0);
    }
    if (header_size) *header_size = out.size();

    z_stream s{};
    // Negative window bits give raw deflate with no wrapper, since header and trailer are written
    // here.
    if (deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    bytes deflated(deflateBound(&s, data.size()));
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = deflated.data();
    s.avail_out = static_cast<uInt>(deflated.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    deflated.resize(s.total_out);
    deflateEnd(&s);
    out.insert(out.end(), deflated.begin(), deflated.end());

    // Trailer is CRC-32 then ISIZE of the uncompressed data; an isize_delta of -1 on 0x2808 bytes
    // stores 0x2807.
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    size_t at = out.size();
    out.resize(at + 8);
    put32(out, at, crc ^ options.crc_xor);
    put32(out, at + 4, static_cast<uint32_t>(data.size() + options.isize_delta));
    return out;
}

}  // namespace payload
