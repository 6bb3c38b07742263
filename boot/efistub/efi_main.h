// The main sequence that both EFI entries run: firmware facts into the record, the image move,
// the exit from boot services, the E820 table and the boot GDT.
#pragma once

#include <stddef.h>

#include <boot/boot_params.h>

#include "efi_context.h"
#include "entry_layout.h"

static_assert(offsetof(boot::boot_params, hdr) + offsetof(boot::setup_header, code32_start) ==
              RECORD_CODE32_START);

#pragma GCC visibility push(hidden)

extern "C" {

// Returns `record`, completed, with boot services exited, interrupts disabled and the boot GDT
// loaded; or null (after its messages while the firmware console is still there) on failure.
boot::boot_params* efi_main(efi_boot_context* context, boot::boot_params* record);

// Bytes the boot GDT takes and the descriptors it holds.
constexpr uint32_t boot_gdt_bytes = 0x800;
constexpr uint64_t boot_gdt_code = 0x00cf9a000000ffffull;  // at BOOT_CODE_SELECTOR
constexpr uint64_t boot_gdt_data = 0x00cf92000000ffffull;  // at BOOT_DATA_SELECTOR

struct __attribute__((packed)) gdt_pointer {
    uint16_t limit;
    uint32_t base;
};
static_assert(sizeof(gdt_pointer) == 6);

// CLI, then LGDT from `pointer`. Segment registers are not reloaded. (entries.S)
void load_boot_gdt(const gdt_pointer* pointer);

// Bytes of the protected-mode part that the image move carries: everything from its start up
// to where its zeroed area begins, which is what the loader's start-up copies. (entries.S)
extern const uint32_t pm_part_move_bytes;

}  // extern "C"

#pragma GCC visibility pop
