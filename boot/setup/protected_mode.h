// The switch to 32-bit protected mode and the jump to the protected-mode part.
#pragma once

#include <stdint.h>

// Pointer operand of LGDT and LIDT.
struct __attribute__((packed)) descriptor_table_pointer {
    uint16_t limit;
    uint32_t base;  // linear
};
static_assert(sizeof(descriptor_table_pointer) == 6);

constexpr int setup_gdt_entries = 5;

// The setup's descriptor table: two nulls, flat 32-bit code at 0x10 and data at 0x18, and a
// task state segment at 0x20 that only LTR touches (it marks the descriptor busy here).
extern uint64_t setup_gdt[setup_gdt_entries];

// Quiets the machine (the loader's realmode_swtch hook, or interrupts off and NMI blocked),
// opens A20 or halts with "A20 gate not responding, unable to boot...", resets the
// coprocessor, masks both interrupt controllers but the cascade, loads an empty IDT and the
// setup's GDT and jumps to code32_start in flat 32-bit code with ESI = the record's linear
// address. Reads realmode_swtch and code32_start from the record's header copy.
[[noreturn]] void enter_protected_mode();

extern "C" {

// Sets CR0.PE and far-jumps to pm_entry_32 through selector 0x10, which loads DS, ES, FS, GS
// and SS with 0x18, makes ESP linear, loads TR with 0x20 and LDTR with 0, zeroes EBX, ECX,
// EDX, EBP and EDI and jumps to target with ESI = record. Patches its own far jump: once per
// boot. (EAX = target, EDX = record's linear address.)
[[noreturn]] void pm_jump_16(uint32_t target, uint32_t record);

// Far-calls the 16-bit real-mode hook at segment:offset (segment in the high half); the hook
// ends with a far return. Keeps the general and segment registers; the interrupt flag is as the
// hook left it, the direction flag clear.
void realmode_hook_call(uint32_t hook);

}  // extern "C"
