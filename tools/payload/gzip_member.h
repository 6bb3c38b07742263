// The payload's gzip member: raw deflate data from one of two encoders inside a fixed header
// (FLG 0, MTIME 0, XFL 2, OS 3) and the CRC-32 / ISIZE trailer. Every function here is
// deterministic: the same input gives the same bytes on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace payload {

enum class deflate_encoder { libdeflate, zopfli };

const char* encoder_name(deflate_encoder e);

// Raw deflate data of `data` by libdeflate at level (1-12). Throws payload_error.
std::vector<uint8_t> deflate_libdeflate(const std::vector<uint8_t>& data, int level);

// Raw deflate data of `data` by zopfli with the given number of optimisation passes (>= 1).
// Its cost grows with data.size() * iterations; see zopfli_iterations.
std::vector<uint8_t> deflate_zopfli(const std::vector<uint8_t>& data, int iterations);

// Inputs larger than this are not given to zopfli: beyond it zopfli takes seconds and gains
// under 1% over libdeflate on kernel code (and loses from about 256 KiB on).
constexpr size_t zopfli_max_input = 128 * 1024;

// The passes zopfli gets for an input of `size` bytes: as many as keep size * passes within a
// fixed budget, at most 1000, at least 1. Bounded by zopfli_max_input this keeps zopfli to
// about 2.5 s of one core even for highly repetitive data (kernel code: about 1.5 s).
int zopfli_iterations(size_t size);

// The gzip member holding `deflated`, which must be the raw deflate data of `data`.
std::vector<uint8_t> gzip_wrap(const std::vector<uint8_t>& deflated,
                               const std::vector<uint8_t>& data);

// One gzip member of `data` deflated by libdeflate at level (1-12).
std::vector<uint8_t> gzip_member(const std::vector<uint8_t>& data, int level);

struct chosen_member {
    std::vector<uint8_t> gz;
    deflate_encoder encoder = deflate_encoder::libdeflate;
};

// The smaller of libdeflate level 12 and, when data.size() <= zopfli_bound, zopfli with
// zopfli_iterations(data.size()) passes; libdeflate on a tie.
chosen_member smallest_gzip_member(const std::vector<uint8_t>& data,
                                   size_t zopfli_bound = zopfli_max_input);

}  // namespace payload
