// BIOS call layer and halt of the real-mode setup.
//
// Every BIOS service of the setup is issued by bios_call with every general, segment and flag
// register taken from a register_block that regs_init prepared; the answer comes back in a
// block of the same layout. bios_call and halt_forever are hand-written (bios_call.S) and take
// their arguments in EAX, EDX and ECX, as the setup's register calling convention passes them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "register_layout.h"

// Registers for one BIOS service. The 8- and 16-bit registers are the low parts of the u32
// fields (AL is byte 0 of eax, AH byte 1, AX the low word); see the helpers below.
struct __attribute__((packed)) register_block {
    uint32_t edi;
    uint32_t esi;
    uint32_t ebp;
    uint32_t esp;  // ignored on the way in; bios_call's own stack pointer on the way out
    uint32_t ebx;
    uint32_t edx;
    uint32_t ecx;
    uint32_t eax;
    uint16_t gs;
    uint16_t fs;
    uint16_t es;
    uint16_t ds;
    uint32_t eflags;  // bit 0: carry
};
static_assert(sizeof(register_block) == REGISTER_BLOCK_SIZE);
static_assert(sizeof(register_block) == REGISTER_BLOCK_DWORDS * 4);
static_assert(offsetof(register_block, edi) == 0);
static_assert(offsetof(register_block, esi) == 4);
static_assert(offsetof(register_block, ebp) == 8);
static_assert(offsetof(register_block, esp) == 12);
static_assert(offsetof(register_block, ebx) == 16);
static_assert(offsetof(register_block, edx) == 20);
static_assert(offsetof(register_block, ecx) == PUSHAL_ECX_OFFSET);
static_assert(offsetof(register_block, eax) == 28);
static_assert(offsetof(register_block, gs) == 32);
static_assert(offsetof(register_block, fs) == 34);
static_assert(offsetof(register_block, es) == 36);
static_assert(offsetof(register_block, ds) == 38);
static_assert(offsetof(register_block, eflags) == 40);

constexpr uint32_t eflags_carry = 0x1;

// Low and high bytes and low word of a register field, and a field with one of its bytes replaced.
inline uint8_t reg_low8(uint32_t r) { return static_cast<uint8_t>(r); }
inline uint8_t reg_high8(uint32_t r) { return static_cast<uint8_t>(r >> 8); }
inline uint16_t reg_low16(uint32_t r) { return static_cast<uint16_t>(r); }
inline uint32_t reg_with_low8(uint32_t r, uint8_t v) { return (r & ~0xffu) | v; }
inline uint32_t reg_with_high8(uint32_t r, uint8_t v) {
    return (r & ~0xff00u) | (uint32_t{v} << 8);
}

extern "C" {

// Issues INT vector with the registers of *in and, when out is not null, stores every register
// as the service left it into *out (out may equal in). Keeps the caller's general registers,
// FS, GS and EFLAGS; returns with DS = ES = CS. *in is not changed. Not re-entrant: the INT
// instruction's vector byte is rewritten when it differs from vector.
void bios_call(uint8_t vector, const register_block* in, register_block* out);

// Zeroes *r, presets carry (so that a service that does not exist reads as a failure), sets
// ds and es to the setup's segment (DS) and fs and gs to the current FS and GS.
void regs_init(register_block* r);

// HLT for ever; an interrupt only wakes the processor to halt again.
[[noreturn]] void halt_forever();

}  // extern "C"
