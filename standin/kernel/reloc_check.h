// Checks that every absolute 32-bit field of the kernel's relocation fixtures holds
// 0x80000000 + the physical address at which its target now lies. The expected addresses come
// from position-independent code (the compiler reaches globals relative to the run address),
// so the check holds for whatever address the kernel was unpacked at.
#pragma once

#include <stdint.h>

struct reloc_result {
    uint32_t checked;
    uint32_t ok;
    uint32_t first_bad_field;  // address (physical) of the first wrong field, 0 if none
    uint32_t first_bad_value;
    uint32_t first_bad_expected;
    uint32_t bulk_count;  // fields of the bulk table among those checked
    bool bulk_blob_ok;    // the bulk table's target bytes arrived intact (CRC-32)
};

reloc_result check_relocations();
