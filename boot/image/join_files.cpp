/*
 * Reads the five input files, parses the three ELF files and takes from them what the parts
 * export, then runs compute_layout and emit_image and writes the result. Reading collects each
 * whole file and refuses one past 4 GiB, since the parts' offsets and sizes are uint32_t; writing
 * goes through a temporary beside the target.
 */
#include "join_files.h"

#include "image_join.h"
#include "join_error.h"
#include "part_elf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace image {

std::vector<uint8_t> read_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw join_error(path, std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    // ferror is read before fclose, since the stream cannot be asked once it is closed.
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) throw join_error(path, "read error");
    if (bytes.size() > UINT32_MAX) throw join_error(path, "larger than 4 GiB");
    return bytes;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Written beside the target and renamed over it, so a failed join leaves no half image.
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) throw join_error(path, std::strerror(errno));
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed || std::rename(tmp.c_str(), path.c_str()) != 0) {
        // errno is saved before remove, which may change it.
        const std::string why = std::strerror(errno);
        std::remove(tmp.c_str());
        throw join_error(path, "cannot write: " + why);
    }
}

void join_image_files(const join_paths& paths) {
    join_inputs in;
    const part_elf setup_elf = part_elf::parse(paths.setup_elf, read_file(paths.setup_elf));
    in.setup = read_setup_part(setup_elf, paths.setup_bin, read_file(paths.setup_bin));
    const part_elf pm_elf = part_elf::parse(paths.pm_elf, read_file(paths.pm_elf));
    in.pm = read_pm_part(pm_elf, paths.pm_bin, read_file(paths.pm_bin));
    const part_elf kernel_elf = part_elf::parse(paths.kernel_elf, read_file(paths.kernel_elf));
    in.kernel = read_kernel_facts(kernel_elf);

    // compute_layout throws before anything is written, so a bad input never creates the output.
    const image_layout layout = compute_layout(in);
    write_file(paths.output, emit_image(in, layout));
}

}  // namespace image
