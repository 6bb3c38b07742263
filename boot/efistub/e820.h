// The E820 table of the record, made from the firmware memory map after the exit from boot
// services (no firmware call here).
#pragma once

#include <boot/boot_params.h>

#include "efi.h"

#pragma GCC visibility push(hidden)

extern "C" {

// The conversion of UEFI memory types 0-13 to E820 types; later types have no entry.
constexpr uint32_t efi_to_e820_type_count = 14;
extern const uint8_t efi_to_e820_type[efi_to_e820_type_count];

// Fills e820_entries and e820_map from the map that efi_info describes, merging contiguous
// ranges of one E820 type. Entries beyond 128 go into `extra` (a block of `extra_size` bytes,
// kind 1), which is then appended to the setup_data list. False when such an entry is due and
// `extra` is missing or too small, or when the list has no end to append it to.
bool convert_map_to_e820(boot::boot_params* record, boot::setup_data* extra, uint32_t extra_size);

// The number of E820 entries that the conversion makes of a map of `map_bytes` bytes at the
// given stride (merged as the conversion merges them, before the cut at 128).
uint32_t e820_entry_count(const efi_memory_descriptor* map, uint32_t map_bytes,
                          uint32_t descriptor_size);

}  // extern "C"

#pragma GCC visibility pop
