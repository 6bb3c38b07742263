// The part of the hand-over test loader that needs no firmware: its options, the checks of the
// boot image it loads, and the record it builds from the image's header.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct handover_options {
    const char* image_name = "\\bootimage.efi";
    const char* image_name_end = image_name + 14;
    const char* initrd_name = nullptr;  // no RAM disk unless named
    const char* initrd_name_end = nullptr;
    const char* cmdline = "";  // the words after "--"
    bool move = false;
    bool setup_data = false;
};

// Reads the loader words of `text` (up to "--") and points `cmdline` past it. Unknown words are
// ignored, so the program name that the shell passes first does no harm.
void parse_handover_options(const char* text, handover_options* options);

struct handover_layout {
    uint32_t part_offset;  // file offset of the protected-mode part
    uint32_t pref_address;
    uint32_t init_size;
    uint32_t handover_offset;
};

// Null when the file is a boot image with the 32-bit EFI hand-over; else what is wrong.
const char* check_handover_image(const uint8_t* file, size_t size, handover_layout* layout);

// Fills the zeroed `record` block (`block_size` bytes, at least 3 pages): the header copied
// from the image, type_of_loader 0xff, code32_start = `part`, the command line (after the
// 4096-byte record) and the RAM disk; with the setup_data option two records on the list.
void fill_handover_record(uint8_t* record, uint32_t block_size, const uint8_t* file,
                          const handover_options* options, uint32_t part, uint32_t initrd,
                          uint32_t initrd_size);
