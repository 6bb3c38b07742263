// File side of the joiner: reads the five inputs, joins them and writes the image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace image {

struct join_paths {
    std::string setup_elf;
    std::string setup_bin;
    std::string pm_elf;
    std::string pm_bin;
    std::string kernel_elf;
    std::string output;
};

std::vector<uint8_t> read_file(const std::string& path);
// Writes the whole file, or leaves no file behind and throws.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Reads, joins and writes; every failure is a join_error naming its file.
void join_image_files(const join_paths& paths);

}  // namespace image
