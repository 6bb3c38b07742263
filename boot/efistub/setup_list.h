// The record's setup_data list as the stub extends it: walked from hdr.setup_data, records
// appended at its end.
#pragma once

#include <boot/boot_params.h>

#pragma GCC visibility push(hidden)

constexpr uint32_t setup_kind_e820_extra = boot::SETUP_E820_EXT;
constexpr uint32_t setup_kind_pci_rom = boot::SETUP_PCI;

// The end of a record's list: its last node, or none for an empty list (then hdr.setup_data
// receives the first node). `reachable` is false when the list has no end that this code can
// reach: a link with a nonzero high half (the list leads above 4 GiB, out of reach of this
// 32-bit code), or a list that runs in a circle back to a node it has passed. Then nothing may
// be appended, and the list stays as the boot loader made it. The walk always ends: within
// about twice the list's length when it runs in a circle.
struct setup_list_end {
    boot::boot_params* record;
    boot::setup_data* last;
    bool reachable;
};

setup_list_end setup_list_find_end(boot::boot_params* record);

// Links `node` (its `next` set to 0) after `end`, which then names it. Only for a reachable end.
void setup_list_append(setup_list_end* end, boot::setup_data* node);

#pragma GCC visibility pop
