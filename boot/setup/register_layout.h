// Numbers that bios_call.S relies on, shared with bios.h, where static_asserts tie them to
// register_block. Plain #defines so that the assembler can include this file.
#pragma once

// The block is laid out as the pop-all instruction loads the general registers (EDI first),
// then GS, FS, ES, DS as 16-bit words and EFLAGS: 8 * 4 + 4 * 2 + 4 bytes.
#define REGISTER_BLOCK_SIZE 44
#define REGISTER_BLOCK_DWORDS 11

// Where the caller's ECX (the out pointer) lies in the caller's pop-all image that bios_call
// pushes on entry.
#define PUSHAL_ECX_OFFSET 24
