// Record ranges that no builder of the boot-parameter record writes and that the unpacker must
// leave alone even when it clears the stale ranges (boot::stale_ranges). A test boot loader
// plants nonzero bytes in both kinds; the kernel counts what survived.
#pragma once

#include <boot/boot_params.h>

constexpr boot::byte_range kept_gaps[] = {
    {0x054, 12}, {0x070, 48}, {0x0b0, 16}, {0x290, 64}, {0xd00, 0x1ec},
};

// Value that a test boot loader plants in both kinds of range.
constexpr uint8_t planted_byte = 0x5a;
