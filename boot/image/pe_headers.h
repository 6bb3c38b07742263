// The PE32 view of the image: e_lfanew, the PE signature, the COFF header, the optional header
// and four section rows (.setup, .reloc, .text, .bss), and the .reloc block that holds one
// empty base-relocation block. Every section with file data has its address equal to its file
// offset, so a PE loader lays the file out byte for byte; .bss runs from the file's end to
// SizeOfImage.
#pragma once

#include "image_join.h"

#include <cstdint>

namespace image {

constexpr uint32_t coff_header_offset = pe_header_offset + 4;
constexpr uint32_t coff_header_size = 20;
constexpr uint32_t optional_header_offset = coff_header_offset + coff_header_size;
constexpr uint32_t optional_header_size = 0x90;  // 96 bytes of fields, six data directories
constexpr uint32_t section_table_offset = optional_header_offset + optional_header_size;
constexpr uint32_t section_row_size = 40;
constexpr uint32_t section_count = 4;
constexpr uint32_t pe_headers_end = section_table_offset + section_count * section_row_size;
static_assert(optional_header_offset == 0x9a);
static_assert(section_table_offset == 0x12a);
static_assert(pe_headers_end <= pe_area_end);

constexpr uint32_t pe_file_alignment = 0x20;
constexpr uint32_t pe_size_of_headers = 0x200;
constexpr uint32_t section_code = 0x60500020;   // code, 16-byte alignment, execute, read
constexpr uint32_t section_reloc = 0x42100040;  // data, 1-byte alignment, discardable, read
constexpr uint32_t section_bss = 0xc8000080;    // uninitialised, not paged, read, write

// Writes e_lfanew and the PE headers into the first sector of `image`, which must be zero in
// those places and reach at least to 0x200.
void write_pe_headers(uint8_t* image, const image_layout& l);

// Writes the 32-byte .reloc block at l.reloc_offset.
void write_reloc_block(uint8_t* image, const image_layout& l);

}  // namespace image
