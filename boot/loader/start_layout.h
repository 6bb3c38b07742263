// Numbers the start-up assembly needs, as plain defines so both the .S files and C++ can
// include them. unpack.cpp pins each record offset to the declaration in boot_params.h.
#pragma once

#define RECORD_SCRATCH_END 0x1e8       // end of the record's one-slot stack `scratch`
#define RECORD_LOADFLAGS 0x211         // hdr.loadflags
#define RECORD_KERNEL_ALIGNMENT 0x230  // hdr.kernel_alignment
#define LOADFLAGS_KEEP_SEGMENTS 0x40
#define MIN_LOAD_ADDRESS 0x200000      // also the kernel's physical link address
#define OUTPUT_ALIGNMENT 0x2000        // least alignment of the load address
#define HEAP_ADDRESS_LIMIT 0x77ffffff  // highest address the moved copy's heap may start at

// Verdicts of choose_load_address (placement.S).
#define PLACEMENT_OK 0
#define PLACEMENT_MISALIGNED 1  // "Destination address inappropriately aligned"
#define PLACEMENT_TOO_LARGE 2   // "Destination address too large"
