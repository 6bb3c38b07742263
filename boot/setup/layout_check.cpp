// Ties the numbers of setup_layout.h, which the assembly routines use, to the declarations
// they mirror. Compiles to nothing.
#include <stddef.h>

#include <boot/boot_params.h>

#include "heap.h"
#include "setup_layout.h"

static_assert(LOADED_LOADFLAGS == offsetof(boot::boot_params, hdr.loadflags));
static_assert(LOADED_HEAP_END_PTR == offsetof(boot::boot_params, hdr.heap_end_ptr));
static_assert(LOADFLAGS_CAN_USE_HEAP == boot::CAN_USE_HEAP);
static_assert(SETUP_HEAP_START == setup_heap_start);
