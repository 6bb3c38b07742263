// What the 16-bit test boot loader will do with one image, decided before it touches memory:
// where each part goes, the stack of the entry, the header fields it writes and where the
// command line lies. Pure logic, also built on the host for tests.
#pragma once

#include <stdint.h>

#include <boot/boot_params.h>

#include "options_block.h"

namespace bios16 {

// Memory the loader itself needs until the jump (and the hook afterwards): everything below.
constexpr uint32_t loader_memory_end = 0x10000;
constexpr uint32_t old_cmdline_high_segment = 0x9000;

struct load_plan {
    uint32_t rm_lba;              // first sector of the real-mode part
    uint16_t rm_sectors;          // sectors of the real-mode part to load
    uint32_t pm_lba;              // first sector of the protected-mode part
    uint32_t pm_bytes;            // its length (syssize x 16)
    uint32_t pm_address;          // where it goes (code32_start)
    uint16_t segment;             // of the real-mode part
    uint16_t entry_ss, entry_sp;  // the stack at the jump
    uint32_t setup_top;        // segment offset below which the setup keeps its data, heap, stack
    uint32_t cmdline_address;  // linear address of the text; 0 = no command line
    uint16_t cmdline_length;   // without the NUL
    bool old_cmdline;          // write old_cmdline_magic / old_cmdline_offset
    uint16_t old_cmdline_offset;
    boot::setup_header header;  // the header as the setup is to find it
};

// Checks the options against the image's header (as read from the disk) and the low memory
// the BIOS reports (bytes below lowmem_top are usable); fills plan. loader_ss:loader_sp is the
// stack used when the options ask for SS != DS, hook the far pointer written to realmode_swtch
// when they ask for the hook. Returns nullptr when the plan stands, else the reason it does not.
const char* make_load_plan(const options_block& options, const boot::setup_header& image,
                           uint32_t lowmem_top, uint16_t loader_ss, uint16_t loader_sp,
                           uint32_t hook, load_plan& plan);

}  // namespace bios16
