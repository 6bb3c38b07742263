// What entries.S gives the main sequence in the image, stood in for on the host: the GDT load
// (CLI and LGDT cannot run in a user process) is recorded, and the part's move size is fixed.
#pragma once

#include "efi_main.h"

#pragma GCC visibility push(hidden)

namespace doubles {

constexpr uint32_t move_bytes = 0x3000;

struct gdt_load_record {
    unsigned loads = 0;
    gdt_pointer pointer{};
};

// Cleared by reset(); filled by each load_boot_gdt call.
extern gdt_load_record gdt_loads;
void reset();

}  // namespace doubles

#pragma GCC visibility pop
