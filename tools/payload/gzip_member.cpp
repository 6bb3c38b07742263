/*
 * Produces gzip members of a byte buffer: raw deflate data from libdeflate or zopfli, wrapped in a
 * fixed ten-byte header and a CRC-32 and length trailer. smallest_gzip_member runs libdeflate at
 * level 12. For inputs within a bound, it also runs zopfli with a pass count scaled to the input
 * size, and it keeps whichever member is shorter.
 */
#include "gzip_member.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include <libdeflate.h>
#include <zlib.h>
#include <zopfli/zopfli.h>

#include "le_bytes.h"
#include "payload.h"

namespace payload {

namespace {

// Input bytes times passes that zopfli is given. A pass costs 0.2-0.3 us per byte of kernel
// code and up to 1 us per byte of highly repetitive data; a 12 KiB input gets some 170 passes,
// within a byte or two of what 1000 passes reach.
constexpr uint64_t zopfli_budget = 2 * 1024 * 1024;

}  // namespace

const char* encoder_name(deflate_encoder e) {
    return e == deflate_encoder::zopfli ? "zopfli" : "libdeflate";
}

std::vector<uint8_t> deflate_libdeflate(const std::vector<uint8_t>& data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (!c)
        throw payload_error{"cannot set up the deflate encoder at level " + std::to_string(level)};
    // The bound is libdeflate's worst case for this input, so a zero result means failure rather
    // than too small a buffer. The compressor is freed before that throw.
    size_t bound = libdeflate_deflate_compress_bound(c, data.size());
    std::vector<uint8_t> out(bound);
    size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), bound);
    libdeflate_free_compressor(c);
    if (n == 0) throw payload_error{"deflate encoder failed"};
    out.resize(n);
    return out;
}

std::vector<uint8_t> deflate_zopfli(const std::vector<uint8_t>& data, int iterations) {
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    // Iteration counts below 1 are raised to 1.
    options.numiterations = std::max(iterations, 1);
    unsigned char* raw = nullptr;
    size_t n = 0;
    ZopfliCompress(&options, ZOPFLI_FORMAT_DEFLATE, data.data(), data.size(), &raw, &n);
    if (!raw) throw payload_error{"zopfli produced no deflate data"};
    std::vector<uint8_t> out(raw, raw + n);
    // zopfli's output buffer is copied into the vector and then released with std::free.
    std::free(raw);
    return out;
}

int zopfli_iterations(size_t size) {
    // A 12 KiB input gives 2097152 / 12288 = 170 passes. An empty input counts as 1 byte and is
    // clamped to 1000. Above 2 MiB the quotient is 0 and is clamped to 1.
    uint64_t passes = zopfli_budget / std::max<size_t>(size, 1);
    return static_cast<int>(std::clamp<uint64_t>(passes, 1, 1000));
}

std::vector<uint8_t> gzip_wrap(const std::vector<uint8_t>& deflated,
                               const std::vector<uint8_t>& data) {
    // Magic 1f 8b and method 8 (deflate), then FLG, a four-byte zero MTIME, XFL and OS.
    std::vector<uint8_t> out = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
    out.reserve(out.size() + deflated.size() + 8);
    out.insert(out.end(), deflated.begin(), deflated.end());
    elf32::append_le32(
        out, static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
    // ISIZE is the input length modulo 2^32.
    elf32::append_le32(out, static_cast<uint32_t>(data.size()));
    return out;
}

std::vector<uint8_t> gzip_member(const std::vector<uint8_t>& data, int level) {
    return gzip_wrap(deflate_libdeflate(data, level), data);
}

chosen_member smallest_gzip_member(const std::vector<uint8_t>& data, size_t zopfli_bound) {
    chosen_member best{gzip_member(data, 12), deflate_encoder::libdeflate};
    if (data.size() <= zopfli_bound) {
        std::vector<uint8_t> z =
            gzip_wrap(deflate_zopfli(data, zopfli_iterations(data.size())), data);
        // Strict less-than keeps libdeflate on a tie.
        if (z.size() < best.gz.size()) best = {std::move(z), deflate_encoder::zopfli};
    }
    return best;
}

}  // namespace payload
