// Memory facts from the BIOS: the E820 address map, the E801h sizes and the AH=88h size.
#pragma once

#include <stdint.h>

// "SMAP": the signature of the E820 service, in EDX on the way in and EAX on the way out.
constexpr uint32_t e820_smap = 0x534d4150;

// Fills e820_map and e820_entries, alt_mem_k and extended_mem_kb, each method whatever the
// others gave. 0 when at least one method produced a value, -1 when all three failed.
int memory_detect();
