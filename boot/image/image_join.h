// Joins the real-mode part, the protected-mode part and the facts of the kernel proper into
// the image file. Two passes in the manner of an object-file writer:
//
//   compute_layout  checks the inputs against each other and against the fixed places of the
//                   image format, and computes every offset, size and header value;
//   emit_image      writes the file into a buffer of the computed size: both parts, the zero
//                   fill, the header values, e_lfanew, the PE headers, the .reloc block and
//                   finally the CRC-32 trailer over everything before it.
//
// Every inconsistency is a join_error naming the file it was found in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace image {

class part_elf;

// The linked real-mode part: its bytes up to and including the setup signature, and the
// places its link put things at.
struct setup_part {
    std::string bin_name;
    std::string elf_name;
    std::vector<uint8_t> bytes;
    uint32_t setup_entry = 0;
    uint32_t setup_sig = 0;
    uint32_t kernel_version_text = 0;
    uint32_t zeroed_start = 0;
    uint32_t zeroed_end = 0;
};

// The linked protected-mode part (linked at 0): its file bytes without the CRC trailer (the
// joiner zero-fills them up to the trailer), and
// the offsets and build values its link exports.
struct pm_part {
    std::string bin_name;
    std::string elf_name;
    std::vector<uint8_t> bytes;
    uint32_t entry32 = 0;
    uint32_t pe_entry = 0;
    uint32_t handover_entry = 0;
    uint32_t relocate_self = 0;
    uint32_t payload_start = 0;
    uint32_t payload_end = 0;
    uint32_t relocated_continue = 0;
    uint32_t extract_offset = 0;
    uint32_t payload_isize = 0;
    uint32_t zeroed_start = 0;
    uint32_t zeroed_end = 0;
    uint32_t pm_file_end = 0;  // end of the part in the file, trailer included
};

// What the image needs to know of the kernel proper it carries.
struct kernel_facts {
    std::string name;
    uint32_t span_start = 0;  // lowest physical address of a loadable segment
    uint32_t span_end = 0;    // end of the highest one in memory
};

setup_part read_setup_part(const part_elf& elf, std::string bin_name, std::vector<uint8_t> bin);
pm_part read_pm_part(const part_elf& elf, std::string bin_name, std::vector<uint8_t> bin);
kernel_facts read_kernel_facts(const part_elf& elf);

struct join_inputs {
    setup_part setup;
    pm_part pm;
    kernel_facts kernel;
};

// Fixed places of the image format.
constexpr uint32_t sector_size = 512;
constexpr uint32_t setup_entry_offset = 0x268;
constexpr uint32_t pe_header_offset = 0x82;
constexpr uint32_t pe_area_end = 0x1ef;  // first byte after the room for the PE headers
constexpr uint32_t e_lfanew_offset = 0x3c;
constexpr uint32_t reloc_block_size = 0x20;
constexpr uint32_t trailer_size = 4;
constexpr uint32_t pm_entry32_offset = 0;
constexpr uint32_t pm_pe_entry_offset = 8;
constexpr uint32_t pm_handover_offset = 0x44;
constexpr uint32_t pm_relocate_self_offset = 0x88;
constexpr uint32_t init_size_granule = 0x1000;

struct image_layout {
    // Real-mode part.
    uint32_t setup_length = 0;  // (setup_sects + 1) * 512
    uint32_t setup_sects = 0;
    uint32_t reloc_offset = 0;  // last 32 bytes of the real-mode part
    uint32_t kernel_version = 0;
    uint32_t heap_end_ptr = 0;
    uint32_t kernel_alignment = 0;  // from the assembled header; also SectionAlignment
    // Protected-mode part.
    uint32_t pm_offset = 0;  // file offset, = setup_length
    uint32_t pm_length = 0;  // bytes in the file, trailer included = syssize * 16
    uint32_t syssize = 0;
    uint32_t payload_offset = 0;
    uint32_t payload_length = 0;
    uint32_t handover_offset = 0;
    // Whole file and memory.
    uint32_t file_size = 0;
    uint32_t trailer_offset = 0;
    uint32_t entry_point = 0;  // AddressOfEntryPoint
    uint32_t pref_address = 0;
    uint32_t init_size = 0;  // also SizeOfImage
    uint32_t bss_size = 0;   // SizeOfImage - file size
};

image_layout compute_layout(const join_inputs& in);
std::vector<uint8_t> emit_image(const join_inputs& in, const image_layout& layout);

}  // namespace image
