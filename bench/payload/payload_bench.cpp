// payload_bench <payload.gz> <pm.elf> <label> [<payload.gz> <pm.elf> <label>]...
// Measures for each payload, side by side in one run:
//  - the payload's size against gzip -9 of the same inflated data (ELF file + relocation list),
//    and libdeflate level 12 alone (what the payload maker keeps unless zopfli beats it);
//  - the extract offset the build chose (the protected-mode part's extract_offset symbol)
//    against the smallest safe one, found without the build's lead measure or its formula:
//    trial inflations in place, the way the loader inflates, at decreasing offsets (see
//    inflates_in_place).
// A figure that misses its target is marked "MISSED", and a last line counts the targets missed.
// The exit status is 1 when a chosen extract offset fails a trial inflation (the image would not
// boot), whatever the targets; a missed target alone leaves it 0.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "payload.h"
#include "targets.h"

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "payload_bench: %s: cannot read the file\n", path.c_str());
        std::exit(1);
    }
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::map<std::string, uint32_t> symbols_of(const elf32::file& elf) {
    std::map<std::string, uint32_t> out;
    for (uint32_t i = 0; i < elf.sections().size(); i++)
        if (elf.sections()[i].type == elf32::sht_symtab)
            for (const elf32::symbol& s : elf.symbols(i)) out[std::string(s.name)] = s.value;
    return out;
}

size_t gzip9_size(const std::vector<uint8_t>& data) {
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
    for (size_t got; p && (got = fread(buf, 1, sizeof buf, p)) > 0;) n += got;
    int rc = p ? pclose(p) : -1;
    unlink(path);
    if (rc != 0) {
        std::fprintf(stderr, "payload_bench: gzip -9 failed\n");
        std::exit(1);
    }
    return n;
}

std::vector<uint8_t> gunzip(const std::vector<uint8_t>& gz, uint32_t isize) {
    std::vector<uint8_t> out(isize);
    z_stream z{};
    int r = inflateInit2(&z, 16 + 15);
    z.next_in = const_cast<Bytef*>(gz.data());
    z.avail_in = static_cast<uInt>(gz.size());
    z.next_out = out.data();
    z.avail_out = isize;
    if (r == Z_OK) r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (r != Z_STREAM_END || z.total_out != isize) {
        std::fprintf(stderr, "payload_bench: the payload does not inflate to its ISIZE\n");
        std::exit(1);
    }
    return out;
}

// The area the loader works in, from the load address (offset 0): the output grows from 0;
// the moved copy of the protected-mode part starts at the extract offset, so the payload lies
// at extract offset + payload_start and the loader's code from extract offset + payload_end
// on. One trial: the payload placed there and a guard pattern over the start of the loader's
// code; zlib inflates as the loader drives it (raw deflate after the 10-byte header, all input
// and exactly ISIZE bytes of output room, one call that finishes; the same zlib version as the
// loader's, which configuration makes sure of); then, as the relocation walk may, a u32 is
// written at the very end of the output. The offset is safe when zlib reached the end of the
// stream with the payload's data, the trailer after the stream (which the loader reads next)
// still holds the payload's bytes and the guard over the loader's code is untouched. An unread
// payload byte that the output overwrote breaks the data decoded from it, unless the byte
// written equals the one it replaced, which is harmless.
class trial_area {
public:
    trial_area(const std::vector<uint8_t>& gz, const std::vector<uint8_t>& data,
               uint32_t payload_start)
        : gz_(gz), data_(data), start_(payload_start) {}

    bool inflates_in_place(uint32_t extract_offset) {
        const size_t at = size_t(extract_offset) + start_;
        const size_t code = at + gz_.size();
        area_.assign(std::max(code + guard_size, data_.size() + 4), 0xcc);
        std::fill(area_.begin() + code, area_.begin() + code + guard_size, 0x5a);
        std::copy(gz_.begin(), gz_.end(), area_.begin() + at);

        z_stream z{};
        if (inflateInit2(&z, -15) != Z_OK) return false;
        z.next_in = area_.data() + at + 10;
        z.avail_in = static_cast<uInt>(gz_.size() - 10);
        z.next_out = area_.data();
        z.avail_out = static_cast<uInt>(data_.size());
        const int r = inflate(&z, Z_FINISH);
        const bool trailer_kept =
            z.avail_in == 8 && std::equal(gz_.end() - 8, gz_.end(), z.next_in);
        const uLong out = z.total_out;
        inflateEnd(&z);
        if (r != Z_STREAM_END || !trailer_kept || out != data_.size() ||
            !std::equal(data_.begin(), data_.end(), area_.begin()))
            return false;
        std::fill(area_.begin() + data_.size(), area_.begin() + data_.size() + 4, 0xa5);
        return std::all_of(area_.begin() + code, area_.begin() + code + guard_size,
                           [](uint8_t b) { return b == 0x5a; });
    }

private:
    static constexpr size_t guard_size = 64;
    const std::vector<uint8_t>& gz_;
    const std::vector<uint8_t>& data_;
    uint32_t start_;
    std::vector<uint8_t> area_;
};

// Prints the figures of one payload; false when its chosen extract offset fails a trial.
bool bench_payload(const char* gz_path, const char* pm_path, const char* label,
                   target_count& targets) {
    std::vector<uint8_t> gz = read_file(gz_path);
    std::map<std::string, uint32_t> sym;
    try {
        sym = symbols_of(elf32::file(pm_path, read_file(pm_path)));
    } catch (const elf32::error& e) {
        std::fprintf(stderr, "payload_bench: %s: %s\n", pm_path, e.what());
        std::exit(1);
    }
    for (const char* name : {"extract_offset", "payload_start", "payload_end", "payload_max_lead"})
        if (!sym.count(name)) {
            std::fprintf(stderr, "payload_bench: %s: no symbol %s\n", pm_path, name);
            std::exit(1);
        }
    const uint32_t start = sym["payload_start"], chosen = sym["extract_offset"];
    if (gz.size() < 18 || sym["payload_end"] - start != gz.size()) {
        std::fprintf(stderr, "payload_bench: %s is not the payload of %s\n", gz_path, pm_path);
        std::exit(1);
    }
    const uint32_t isize = gz[gz.size() - 4] | gz[gz.size() - 3] << 8 | gz[gz.size() - 2] << 16 |
                           static_cast<uint32_t>(gz[gz.size() - 1]) << 24;
    const std::vector<uint8_t> data = gunzip(gz, isize);
    const size_t reference = gzip9_size(data);
    const size_t libdeflate_only = payload::gzip_member(data, 12).size();

    // Page multiples downwards from the chosen offset while trials pass, then the byte between
    // the last page that passed and the first that failed.
    trial_area area(gz, data, start);
    const bool chosen_safe = area.inflates_in_place(chosen);
    uint32_t page = chosen;
    while (chosen_safe && page > 4096 && area.inflates_in_place(page - 4096)) page -= 4096;
    uint32_t fails = page > 4096 ? page - 4096 : 0, passes = page;
    while (chosen_safe && passes - fails > 1) {
        const uint32_t mid = fails + (passes - fails) / 2;
        (area.inflates_in_place(mid) ? passes : fails) = mid;
    }

    std::printf("%s: inflated %zu bytes\n", label, data.size());
    const double ratio = double(gz.size()) / double(reference);
    std::printf("  size: payload %zu bytes, gzip -9 %zu bytes, ratio %.4f", gz.size(), reference,
                ratio);
    targets.judge(ratio, 0.96, "0.96");
    std::printf("  libdeflate 12 alone: %zu bytes, ratio %.4f\n", libdeflate_only,
                double(libdeflate_only) / double(reference));
    if (!chosen_safe) {
        std::printf(
            "  extract offset: chosen 0x%x FAILS a trial inflation in place: the output "
            "overwrites payload bytes not yet read, or the loader's code\n",
            chosen);
        std::printf("  extract offset excess: not measured\n");
        targets.unmeasured++;
        return false;
    }
    std::printf(
        "  extract offset: chosen 0x%x; by trial inflations in place, the smallest safe page "
        "multiple 0x%x and the smallest safe offset 0x%x (0x%x fails; chosen is 0x%x above "
        "it); the build's lead 0x%x\n",
        chosen, page, passes, passes - 1, chosen - passes, sym["payload_max_lead"]);
    std::printf("  extract offset excess: %u bytes over the smallest safe page multiple",
                chosen - page);
    targets.judge(chosen - page, 4096u, "4096");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (argc - 1) % 3 != 0) {
        std::fprintf(stderr,
                     "usage: payload_bench <payload.gz> <pm.elf> <label> "
                     "[<payload.gz> <pm.elf> <label>]...\n");
        return 2;
    }
    target_count targets;
    bool all_safe = true;
    for (int i = 1; i < argc; i += 3)
        all_safe = bench_payload(argv[i], argv[i + 1], argv[i + 2], targets) && all_safe;
    targets.print_summary();
    return all_safe ? 0 : 1;
}
