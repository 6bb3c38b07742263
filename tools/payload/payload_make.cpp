// payload_make <kernel.elf> <payload.gz> <payload.ld>
// Builds the kernel payload from a kernel linked with --emit-relocs and writes the linker-script
// fragment with its inflated size and the lead that in-place inflation needs.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "payload.h"

namespace {

// Reads the whole file as bytes; an open failure or a stream left bad() reports false.
bool read_file(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

// Truncates any existing file; success is judged by the stream state after the flush.
bool write_file(const std::string& path, const void* data, size_t n) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    return static_cast<bool>(f.flush());
}

// Names the file and the reason on stderr and returns exit status 1.
int fail(const std::string& file, const std::string& what) {
    std::fprintf(stderr, "payload_make: %s: %s\n", file.c_str(), what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong argument count exits with 2, apart from the 1 used for every build or I/O failure.
    if (argc != 4) {
        std::fprintf(stderr, "usage: payload_make <kernel.elf> <payload.gz> <payload.ld>\n");
        return 2;
    }
    std::string in = argv[1], gz_path = argv[2], ld_path = argv[3];
    std::vector<uint8_t> bytes;
    if (!read_file(in, bytes)) return fail(in, "cannot read the file");
    payload::built_payload p;
    try {
        // ELF parse errors and payload errors are both reported against the input kernel path.
        const elf32::file elf(in, std::move(bytes));
        p = payload::make_payload(elf);
    } catch (const elf32::error& e) {
        return fail(in, e.what());
    } catch (const payload::payload_error& e) {
        return fail(in, e.message);
    }
    // The payload is written before the fragment; each write failure names its own output path.
    if (!write_file(gz_path, p.gz.data(), p.gz.size()))
        return fail(gz_path, "cannot write the file");
    std::string ld = payload::linker_fragment(p);
    if (!write_file(ld_path, ld.data(), ld.size())) return fail(ld_path, "cannot write the file");
    return 0;
}
