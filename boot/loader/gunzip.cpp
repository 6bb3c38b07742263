#include "gunzip.h"

#define Z_SOLO  // declarations only: no file functions, no hosted headers
#include <zlib.h>

#include "fatal.h"
#include "heap.h"
#include "machine.h"

namespace {

constexpr uint8_t gzip_id1 = 0x1f;
constexpr uint8_t gzip_id2 = 0x8b;
constexpr uint8_t gzip_deflate = 8;
constexpr uint8_t gzip_fname = 0x08;
constexpr uint32_t gzip_fixed_header = 10;
constexpr uint32_t gzip_trailer = 8;  // CRC-32 of the inflated data, then its size mod 2^32
constexpr uint32_t refill_size = 0x4000;

// The decoder's memory comes from the loader heap. With the whole payload inflated by one
// call that finishes the stream, zlib asks only for its state: a request for a history
// window means the stream did not end, and the heap is sized to refuse it.
void* heap_zalloc(void*, uInt items, uInt size) {
    const uint64_t bytes = static_cast<uint64_t>(items) * size;
    if (bytes > 0x7fffffff) return nullptr;
    return heap_alloc(static_cast<int32_t>(bytes));
}

void heap_zfree(void*, void* block) { heap_free(block); }

inline uint32_t read_le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

enum class inflate_outcome { done, read_error, data_error };

// zlib code runs only with GS made usable for its stack protector, and GS is given back after.
int init_decoder(z_stream* stream) {
    const uint16_t saved_gs = cpu_borrow_gs();
    const int r = inflateInit2(stream, -15);  // raw deflate, 32 KiB window, no wrapper check
    cpu_restore_gs(saved_gs);
    return r;
}

// Runs the decoder to the end of the stream and checks the member's trailer.
inflate_outcome run_decoder(z_stream* stream, uint32_t input, uint32_t output,
                            uint32_t output_length, int (*refill)(void*, uint32_t)) {
    inflate_outcome outcome = inflate_outcome::data_error;
    for (;;) {
        if (stream->avail_in == 0) {
            const int n = refill(reinterpret_cast<void*>(input), refill_size);
            if (n < 0) {
                outcome = inflate_outcome::read_error;
                break;
            }
            stream->next_in = reinterpret_cast<Bytef*>(input);
            stream->avail_in = static_cast<uInt>(n);
        }
        const int r = inflate(stream, Z_FINISH);
        if (r == Z_STREAM_END) {
            outcome = inflate_outcome::done;
            break;
        }
        // Stopped with all input used: the decoder wants more (the stream is truncated). A
        // refused history window shows up here too, as Z_MEM_ERROR.
        if (stream->avail_in == 0 && (r == Z_OK || r == Z_BUF_ERROR || r == Z_MEM_ERROR)) continue;
        // Damaged data, or more output than the area holds.
        break;
    }
    if (outcome == inflate_outcome::done) {
        if (stream->total_out != output_length) {
            outcome = inflate_outcome::data_error;
        } else if (stream->avail_in < gzip_trailer) {
            outcome = inflate_outcome::read_error;
        } else {
            const uint8_t* trailer = stream->next_in;
            const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(output), output_length);
            if (read_le32(trailer) != crc || read_le32(trailer + 4) != output_length)
                outcome = inflate_outcome::data_error;
        }
    }
    inflateEnd(stream);
    return outcome;
}

}  // namespace

extern "C" {

int no_refill(void*, uint32_t) { return -1; }

void gunzip_payload(uint32_t input, uint32_t length, uint32_t output, uint32_t output_length,
                    int (*refill)(void*, uint32_t)) {
    auto* stream = static_cast<z_stream*>(heap_alloc(sizeof(z_stream)));
    if (!stream) fatal_error("Out of memory while allocating z_stream");
    *stream = z_stream{};
    stream->zalloc = heap_zalloc;
    stream->zfree = heap_zfree;
    if (init_decoder(stream) != Z_OK) fatal_error("Out of memory while allocating workspace");

    const auto* in = reinterpret_cast<const uint8_t*>(input);
    if (length < gzip_fixed_header || in[0] != gzip_id1 || in[1] != gzip_id2 ||
        in[2] != gzip_deflate)
        fatal_error("Not a gzip file");
    const uint8_t flags = in[3];
    const uint8_t* next = in + gzip_fixed_header;
    uint32_t left = length - gzip_fixed_header;
    if (flags & gzip_fname) {
        while (left && *next) {
            ++next;
            --left;
        }
        if (!left) fatal_error("header error");
        ++next;  // the name's terminating zero
        --left;
    }

    stream->next_in = const_cast<Bytef*>(next);
    stream->avail_in = left;
    stream->next_out = reinterpret_cast<Bytef*>(output);
    stream->avail_out = output_length;

    const uint16_t saved_gs = cpu_borrow_gs();
    const inflate_outcome outcome = run_decoder(stream, input, output, output_length, refill);
    cpu_restore_gs(saved_gs);

    switch (outcome) {
        case inflate_outcome::done:
            break;
        case inflate_outcome::read_error:
            fatal_error("read error");
        case inflate_outcome::data_error:
            fatal_error("uncompression error");
    }
    heap_free(stream);
}
}
