// The options block of the 16-bit test boot loader: one 4096-byte record that make_disk.py
// writes at a fixed sector of the test disk. It says where the image lies on the disk and how the
// loader is to load and enter it. Little-endian; make_disk.py packs the same layout.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace bios16 {

constexpr uint32_t options_lba = 64;  // the loader itself fits in sectors 0-63
constexpr uint16_t options_sectors = 8;
constexpr uint32_t sector_bytes = 512;
constexpr char options_magic[8] = {'B', 'I', 'O', 'S', '1', '6', 'O', 'P'};

// flags
constexpr uint16_t opt_ss_equals_ds = 0x0001;  // enter with SS = DS and SP = entry_sp
constexpr uint16_t opt_can_use_heap = 0x0002;  // set CAN_USE_HEAP and write heap_end_ptr
constexpr uint16_t opt_hook = 0x0004;          // point realmode_swtch at the loader's hook
// Fill the setup's memory behind its loaded sectors (up to the top of its data, heap and stack)
// with fill_byte, so that a dump shows how far the setup wrote into it.
constexpr uint16_t opt_fill = 0x0008;
constexpr uint16_t opt_close_a20 = 0x0010;  // close A20 (port 0x92 bit 1) before the entry
constexpr uint8_t fill_byte = 0xa5;

// cmdline_protocol
constexpr uint8_t cmdline_none = 0;  // cmd_line_ptr 0, no old magic
constexpr uint8_t cmdline_new = 1;   // text at cmdline_linear, cmd_line_ptr = that address
constexpr uint8_t cmdline_old = 2;   // old_cmdline_magic / old_cmdline_offset, cmd_line_ptr 0

constexpr unsigned cmdline_bytes = 2048;

struct __attribute__((packed)) options_block {
    char magic[8];                // "BIOS16OP"
    uint32_t image_lba;           // first sector of the image file on the disk
    uint32_t image_bytes;         // length of the image file
    uint16_t load_segment;        // segment of the real-mode part
    uint16_t setup_sectors;       // sectors of the real-mode part to load; 0 = all of it
    uint16_t flags;               // opt_* above
    uint16_t heap_end_ptr;        // written when opt_can_use_heap
    uint16_t entry_sp;            // SP at the entry when opt_ss_equals_ds (0 = top of segment)
    uint16_t vid_mode;            // written to the header as it is
    uint8_t cmdline_protocol;     // cmdline_* above
    uint8_t type_of_loader;       // written to the header as it is
    uint16_t old_cmdline_offset;  // cmdline_old: where the text goes (see the header rules)
    uint32_t cmdline_linear;      // cmdline_new: where the text goes
    uint8_t reserved[28];
    char cmdline[cmdline_bytes];  // NUL-terminated command line
    uint8_t tail[4096 - 64 - cmdline_bytes];
};

static_assert(sizeof(options_block) == options_sectors * sector_bytes);
static_assert(offsetof(options_block, magic) == 0);
static_assert(offsetof(options_block, image_lba) == 8);
static_assert(offsetof(options_block, image_bytes) == 12);
static_assert(offsetof(options_block, load_segment) == 16);
static_assert(offsetof(options_block, setup_sectors) == 18);
static_assert(offsetof(options_block, flags) == 20);
static_assert(offsetof(options_block, heap_end_ptr) == 22);
static_assert(offsetof(options_block, entry_sp) == 24);
static_assert(offsetof(options_block, vid_mode) == 26);
static_assert(offsetof(options_block, cmdline_protocol) == 28);
static_assert(offsetof(options_block, type_of_loader) == 29);
static_assert(offsetof(options_block, old_cmdline_offset) == 30);
static_assert(offsetof(options_block, cmdline_linear) == 32);
static_assert(offsetof(options_block, cmdline) == 64);

}  // namespace bios16
