// The registers the kernel proper found at its first instruction, as entry.S stores them on
// the kernel stack (pushed in reverse order of the fields below), and the record offset entry.S
// uses. Included by entry.S too: its part for assembly is plain #defines.
#pragma once

// Record offset just past the `scratch` word: the top of entry.S's one-slot stack (pinned to
// boot::boot_params below).
#define RECORD_SCRATCH_END 0x1e8

#ifndef __ASSEMBLER__

#include <stddef.h>
#include <stdint.h>

#include <boot/boot_params.h>

static_assert(RECORD_SCRATCH_END ==
              offsetof(boot::boot_params, scratch) + sizeof(boot::boot_params::scratch));

struct __attribute__((packed)) entry_state {
    uint32_t eax;
    uint32_t ebx;
    uint32_t esi;
    uint32_t eflags;
    uint32_t esp;
    uint32_t cs;
    uint32_t ds;
    uint32_t es;
    uint32_t fs;
    uint32_t gs;
    uint32_t ss;
    uint32_t run_address;  // physical address of kernel_entry, found by a call/pop
};

static_assert(sizeof(entry_state) == 48);
static_assert(offsetof(entry_state, eax) == 0);
static_assert(offsetof(entry_state, ebx) == 4);
static_assert(offsetof(entry_state, esi) == 8);
static_assert(offsetof(entry_state, eflags) == 12);
static_assert(offsetof(entry_state, esp) == 16);
static_assert(offsetof(entry_state, cs) == 20);
static_assert(offsetof(entry_state, ds) == 24);
static_assert(offsetof(entry_state, es) == 28);
static_assert(offsetof(entry_state, fs) == 32);
static_assert(offsetof(entry_state, gs) == 36);
static_assert(offsetof(entry_state, ss) == 40);
static_assert(offsetof(entry_state, run_address) == 44);

// Physical address at which the kernel proper is linked, and the offset of its virtual
// addresses: every absolute address in the kernel holds 0x80000000 + physical address.
constexpr uint32_t kernel_link_physical = 0x200000;
constexpr uint32_t kernel_virtual_offset = 0x80000000;

// EFLAGS bits the hand-over must leave clear (IF, DF, TF, NT, AC) and the arithmetic status
// flags the unpacker may have changed.
constexpr uint32_t eflags_must_be_clear = 0x200 | 0x400 | 0x100 | 0x4000 | 0x40000;
constexpr uint32_t eflags_arith = 0x8d5;

#endif  // __ASSEMBLER__
