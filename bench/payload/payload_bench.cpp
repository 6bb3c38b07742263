// payload_bench <payload.gz> <pm.elf> [<label>]
// Measures, side by side in one run:
//  - the payload's size against gzip -9 of the same inflated data (ELF file + relocation list),
//    and libdeflate level 12 alone (what the payload maker keeps unless zopfli beats it);
//  - the extract offset the build chose (the protected-mode part's extract_offset symbol)
//    against the smallest safe one found by a byte-by-byte simulation of the inflation (1 byte
//    of input or output per step), with the same end-of-output rule as the build.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "payload.h"

namespace {

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "payload_bench: %s: cannot read the file\n", path.c_str());
        std::exit(1);
    }
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::map<std::string, uint32_t> symbols_of(const elf32::file& elf)
{
    std::map<std::string, uint32_t> out;
    for (uint32_t i = 0; i < elf.sections().size(); i++)
        if (elf.sections()[i].type == elf32::sht_symtab)
            for (const elf32::symbol& s : elf.symbols(i))
                out[std::string(s.name)] = s.value;
    return out;
}

size_t gzip9_size(const std::vector<uint8_t>& data)
{
    char path[] = "/tmp/payload_bench.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
        std::fprintf(stderr, "payload_bench: %s: cannot write the file\n", path);
        std::exit(1);
    }
    close(fd);
    std::string cmd = std::string("gzip -9 -n -c ") + path;
    FILE* p = popen(cmd.c_str(), "r");
    size_t n = 0;
    char buf[65536];
    for (size_t got; p && (got = fread(buf, 1, sizeof buf, p)) > 0;)
        n += got;
    int rc = p ? pclose(p) : -1;
    unlink(path);
    if (rc != 0) {
        std::fprintf(stderr, "payload_bench: gzip -9 failed\n");
        std::exit(1);
    }
    return n;
}

uint32_t align_up(uint64_t v, uint32_t a)
{
    return static_cast<uint32_t>((v + a - 1) / a * a);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: payload_bench <payload.gz> <pm.elf> [<label>]\n");
        return 2;
    }
    std::string label = argc > 3 ? argv[3] : argv[1];
    std::vector<uint8_t> gz = read_file(argv[1]);
    std::map<std::string, uint32_t> sym;
    try {
        sym = symbols_of(elf32::file(argv[2], read_file(argv[2])));
    } catch (const elf32::error& e) {
        std::fprintf(stderr, "payload_bench: %s: %s\n", argv[2], e.what());
        return 1;
    }
    for (const char* name : {"extract_offset", "payload_start", "payload_end"})
        if (!sym.count(name)) {
            std::fprintf(stderr, "payload_bench: %s: no symbol %s\n", argv[2], name);
            return 1;
        }

    std::vector<uint8_t> data;
    uint64_t build_lead, fine_lead;
    try {
        build_lead = payload::simulate_max_lead(gz, 1, 0, &data);
        fine_lead = payload::simulate_max_lead(gz, 1, 1);
    } catch (const payload::payload_error& e) {
        std::fprintf(stderr, "payload_bench: %s: %s\n", argv[1], e.message.c_str());
        return 1;
    }
    size_t reference = gzip9_size(data);
    size_t libdeflate_only = payload::gzip_member(data, 12).size();

    uint32_t start = sym["payload_start"], end = sym["payload_end"];
    uint64_t lead_need = fine_lead > start ? fine_lead - start + 1 : 1;
    uint64_t end_need = data.size() + 4 > end ? data.size() + 4 - end : 1;
    uint32_t smallest = align_up(std::max(lead_need, end_need), 4096);
    uint32_t chosen = sym["extract_offset"];

    std::printf("%s: inflated %zu bytes\n", label.c_str(), data.size());
    std::printf("  size: payload %zu bytes, gzip -9 %zu bytes, ratio %.4f (target <= 0.96)\n",
                gz.size(), reference, double(gz.size()) / double(reference));
    std::printf("  libdeflate 12 alone: %zu bytes, ratio %.4f\n", libdeflate_only,
                double(libdeflate_only) / double(reference));
    std::printf("  extract offset: chosen 0x%x, smallest safe 0x%x (byte-by-byte lead 0x%llx, "
                "build's lead 0x%llx), excess %lld bytes (target <= 4096)\n",
                chosen, smallest, static_cast<unsigned long long>(fine_lead),
                static_cast<unsigned long long>(build_lead),
                static_cast<long long>(chosen) - static_cast<long long>(smallest));
    return 0;
}
