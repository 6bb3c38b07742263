// The loader's one door to the BIOS, and its two ways out: into the setup and back to the test.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace bios16 {

constexpr uint32_t eflags_cf = 0x0001;
constexpr uint32_t eflags_if = 0x0200;

// Registers handed to a BIOS interrupt and, after it, the registers it left. realmode.S reads
// and writes the fields at the offsets pinned below.
struct __attribute__((packed)) bios_regs {
    uint32_t eax, ebx, ecx, edx, esi, edi;
    uint16_t ds, es;
    uint32_t eflags;  // output only
};
static_assert(sizeof(bios_regs) == 32);
static_assert(offsetof(bios_regs, eax) == 0 && offsetof(bios_regs, ebx) == 4);
static_assert(offsetof(bios_regs, ecx) == 8 && offsetof(bios_regs, edx) == 12);
static_assert(offsetof(bios_regs, esi) == 16 && offsetof(bios_regs, edi) == 20);
static_assert(offsetof(bios_regs, ds) == 24 && offsetof(bios_regs, es) == 26);
static_assert(offsetof(bios_regs, eflags) == 28);

}  // namespace bios16

extern "C" {
// Issues INT vector with every register from r (DS and ES included, EBP clobbered) and stores
// what the BIOS left back into r. Runs with DS = SS = 0.
void bios_int(uint8_t vector, bios16::bios_regs* r);

// Loads DS = ES = FS = GS = segment, SS:SP = ss:sp with interrupts off and far-jumps to
// segment + 0x20 : 0, the image's real-mode entry.
[[noreturn]] void enter_setup(uint16_t segment, uint16_t ss, uint16_t sp);

// The far routine whose address the loader may put into realmode_swtch (segment 0).
void setup_hook();

// Called by setup_hook on the loader's stack with DS = SS = 0: ss:sp is the caller's stack
// after setup_hook's pushes (see realmode.S).
void hook_report(uint16_t ss, uint16_t sp);

// Ends the test run through the emulator's debug-exit device with the loader-error code.
[[noreturn]] void loader_exit_error();
}
