// Numbers that the setup's assembly routines (setup_entry.S, pm_jump.S) rely on. Plain
// #defines so that the assembler can include this file; layout_check.cpp ties each of them to
// the C++ declaration it mirrors.
#pragma once

// Header fields read by the entry before the header is copied: segment offsets in the loaded
// real-mode part (the header's image offset equals its segment offset).
#define LOADED_LOADFLAGS 0x211
#define LOADED_HEAP_END_PTR 0x224
#define LOADFLAGS_CAN_USE_HEAP 0x80

// Start of the setup heap, the end of the zero-initialised area; the stack top when the loader
// offers no heap is this plus SETUP_STACK_SIZE.
#define SETUP_HEAP_START 0x5400
// The room the setup keeps for its stack: the whole stack when the loader offers no heap, the
// bytes kept free below the stack pointer at the heap's end otherwise. The build computes the
// deepest the stack can go from the compiler's call graph (tools/stack_bound, its figure in
// the build folder's boot/setup/setup_stack_bound.ld) and stops when it outgrows
// this room; keep stack buffers out of the setup (its print buffer is a static for this reason).
#define SETUP_STACK_SIZE 0x200

// Selector of the setup's task state segment; code and data are the boot selectors
// (<boot/selectors.h>).
#define SETUP_TSS_SELECTOR 0x20
