// Runs one of two ways of inflating a payload so that the instructions of each can be counted:
// the loader's unpack path (inflate, trailer check, segment placing, relocation) on the fake
// machine, or zlib alone inflating the same gzip member (its own CRC check included).
//
// usage: loader_unpack_bench unpack|zlib <payload.gz>
// The measured work lies in bench_unpack / bench_zlib, called once from main; run_bench.py
// counts it (from the function's first instruction to the return into main).
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <boot/boot_params.h>

#include "fake_machine.h"
#include "unpack.h"

namespace {

constexpr uint32_t record_addr = fake::work_area;
constexpr uint32_t output_addr = fake::work_area + 0x2000;
constexpr uint32_t heap_size_room = 0x10000;

extern "C" __attribute__((noinline)) uint32_t bench_unpack(uint32_t payload, uint32_t length,
                                                           uint32_t heap, uint32_t isize) {
    return unpack_kernel(record_addr, heap, payload, length, output_addr, isize);
}

extern "C" __attribute__((noinline)) int bench_zlib(const uint8_t* gz, uint32_t length,
                                                    uint8_t* out, uint32_t isize) {
    z_stream s{};
    if (inflateInit2(&s, 31) != Z_OK) return -1;
    s.next_in = const_cast<Bytef*>(gz);
    s.avail_in = length;
    s.next_out = out;
    s.avail_out = isize;
    const int r = inflate(&s, Z_FINISH);
    inflateEnd(&s);
    return r == Z_STREAM_END ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "unpack") && std::strcmp(argv[1], "zlib"))) {
        std::fprintf(stderr, "usage: loader_unpack_bench unpack|zlib <payload.gz>\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[2], "rb");
    if (!f) {
        std::fprintf(stderr, "loader_unpack_bench: %s: cannot open\n", argv[2]);
        return 1;
    }
    std::vector<uint8_t> gz;
    for (int c; (c = std::fgetc(f)) != EOF;) gz.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    if (gz.size() < 18) {
        std::fprintf(stderr, "loader_unpack_bench: %s: too short for a gzip member\n", argv[2]);
        return 1;
    }
    uint32_t isize;
    std::memcpy(&isize, gz.data() + gz.size() - 4, 4);

    // Work area: record, output, payload, heap, in this order.
    const uint32_t payload = (output_addr + isize + 0xfff) & ~0xfffu;
    const uint32_t heap = (payload + static_cast<uint32_t>(gz.size()) + 0xfff) & ~0xfffu;
    if (heap + heap_size_room > fake::work_area + fake::work_area_size) {
        std::fprintf(stderr, "loader_unpack_bench: %s: payload too large for the work area\n",
                     argv[2]);
        return 1;
    }
    fake::reset();
    auto* record = reinterpret_cast<boot::boot_params*>(fake::at(record_addr));
    std::memset(record, 0, sizeof *record);

    if (!std::strcmp(argv[1], "unpack")) {
        std::memcpy(fake::at(payload), gz.data(), gz.size());
        try {
            bench_unpack(payload, static_cast<uint32_t>(gz.size()), heap, isize);
        } catch (const fake::halted&) {
            std::fprintf(stderr, "loader_unpack_bench: %s: the loader halted\n", argv[2]);
            return 1;
        }
    } else if (bench_zlib(gz.data(), static_cast<uint32_t>(gz.size()), fake::at(output_addr),
                          isize)) {
        std::fprintf(stderr, "loader_unpack_bench: %s: zlib failed\n", argv[2]);
        return 1;
    }
    std::printf("%s: %u bytes -> %u bytes\n", argv[1], static_cast<unsigned>(gz.size()), isize);
    return 0;
}
