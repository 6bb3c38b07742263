// The firmware memory map turned into the record's E820 table, with the entries beyond the
// record's 128 in a setup_data record of kind 1.
#include "e820.h"

#include "memory.h"
#include "setup_list.h"

namespace {

constexpr uint32_t e820_entry_bytes = sizeof(boot::e820_entry);

// The merge rule: a descriptor of E820 type `type` extends `previous` when that entry has the
// type and ends where the descriptor starts.
bool extends(const boot::e820_entry* previous, uint32_t type, const efi_memory_descriptor* d) {
    // Example: a usable entry at 0x1000 of 0x3000 bytes absorbs a conventional-memory descriptor
    // starting at 0x4000, since both types map to E820_USABLE.
    return previous != nullptr && previous->type == type &&
           previous->addr + previous->size == d->PhysicalStart;
}

}  // namespace

// Indexed by the UEFI type; loader and boot-services memory count as usable here.
const uint8_t efi_to_e820_type[efi_to_e820_type_count] = {
    boot::E820_RESERVED,  // EfiReservedMemoryType
    boot::E820_USABLE,    // EfiLoaderCode
    boot::E820_USABLE,    // EfiLoaderData
    boot::E820_USABLE,    // EfiBootServicesCode
    boot::E820_USABLE,    // EfiBootServicesData
    boot::E820_RESERVED,  // EfiRuntimeServicesCode
    boot::E820_RESERVED,  // EfiRuntimeServicesData
    boot::E820_USABLE,    // EfiConventionalMemory
    boot::E820_UNUSABLE,  // EfiUnusableMemory
    boot::E820_ACPI,      // EfiACPIReclaimMemory
    boot::E820_NVS,       // EfiACPIMemoryNVS
    boot::E820_RESERVED,  // EfiMemoryMappedIO
    boot::E820_RESERVED,  // EfiMemoryMappedIOPortSpace
    boot::E820_RESERVED,  // EfiPalCode
};

bool convert_map_to_e820(boot::boot_params* record, boot::setup_data* extra, uint32_t extra_size) {
    const boot::efi_info& info = record->efi;
    auto* map =
        reinterpret_cast<efi_memory_descriptor*>(static_cast<uintptr_t>(info.map_address_lo));
    const uint32_t n = descriptor_count(info.map_bytes, info.descriptor_size);
    boot::e820_entry* out = record->e820_map;
    boot::e820_entry* previous = nullptr;
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const efi_memory_descriptor* d = descriptor_at(map, info.descriptor_size, i);
        // A skipped descriptor leaves `previous` as it was, so the next range still merges only if
        // it starts exactly where that entry ends.
        if (d->Type >= efi_to_e820_type_count) {
            continue;
        }
        const uint32_t type = efi_to_e820_type[d->Type];
        // NumberOfPages is 64-bit, so the product does not wrap at 4 GiB.
        const uint64_t length = d->NumberOfPages * efi_page_size;
        if (extends(previous, type, d)) {
            previous->size += length;
            continue;
        }
        // This test is reached only once, when the 129th entry is due; `out` then moves past the
        // setup_data header. n - i bounds the entries still to come, because merging can only
        // lower it: with 200 descriptors and i = 150, `extra` must hold the header plus 50
        // entries. `previous` may still point at the last entry in e820_map, so merging continues
        // across the switch.
        if (count == boot::e820_max_entries) {
            if (extra == nullptr ||
                extra_size < sizeof(boot::setup_data) + e820_entry_bytes * (n - i)) {
                return false;
            }
            out = reinterpret_cast<boot::e820_entry*>(extra + 1);
        }
        out->addr = d->PhysicalStart;
        out->size = length;
        out->type = type;
        previous = out;
        ++out;
        ++count;
    }
    // The block is appended only after the loop, once `count` and with it `len` are final.
    if (count > boot::e820_max_entries) {
        // Entries that no list holds would be lost: that is no table.
        setup_list_end end = setup_list_find_end(record);
        if (!end.reachable) {
            return false;
        }
        extra->type = setup_kind_e820_extra;
        // len counts only the entries beyond the 128, not the header.
        extra->len = e820_entry_bytes * (count - boot::e820_max_entries);
        setup_list_append(&end, extra);
        record->e820_entries = boot::e820_max_entries;
    } else {
        // count is at most 128 here, so it fits the 8-bit field.
        record->e820_entries = static_cast<uint8_t>(count);
    }
    return true;
}

// Repeats the skip and merge steps of convert_map_to_e820 but keeps only the last entry in a
// local, so it needs no output; the two loops must stay in step for this count to match the
// conversion.
uint32_t e820_entry_count(const efi_memory_descriptor* map, uint32_t map_bytes,
                          uint32_t descriptor_size) {
    const uint32_t n = descriptor_count(map_bytes, descriptor_size);
    boot::e820_entry last{};
    const boot::e820_entry* previous = nullptr;
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const efi_memory_descriptor* d =
            descriptor_at(const_cast<efi_memory_descriptor*>(map), descriptor_size, i);
        if (d->Type >= efi_to_e820_type_count) {
            continue;
        }
        const uint32_t type = efi_to_e820_type[d->Type];
        const uint64_t length = d->NumberOfPages * efi_page_size;
        if (extends(previous, type, d)) {
            // Growing the local's size moves its end, so the next extends check compares against
            // the merged range.
            last.size += length;
            continue;
        }
        last = {d->PhysicalStart, length, type};
        previous = &last;
        ++count;
    }
    return count;
}
