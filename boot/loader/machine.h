// The loader's one seam to the processor: port output, the final halt and the borrowing of GS
// for code built with the stack protector. The image uses the inline versions below; a host
// build (LOADER_HOST) declares them only, and the test's fake machine defines them.
#pragma once

#include <stdint.h>

#pragma GCC visibility push(hidden)

#ifdef LOADER_HOST

extern "C" {
void port_out8(uint16_t port, uint8_t value);
[[noreturn]] void cpu_halt_forever();
// Makes GS usable for the stack-protector canary at %gs:0x14; returns what GS held before.
uint16_t cpu_borrow_gs();
void cpu_restore_gs(uint16_t selector);
}

#else

inline void port_out8(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

// Interrupts stay off; a non-maskable interrupt only returns into the loop.
[[noreturn]] inline void cpu_halt_forever() {
    for (;;) asm volatile("cli; hlt");
}

// GS takes DS's selector: the loader addresses all memory through DS, so that segment is flat
// whatever the caller left in GS (with KEEP_SEGMENTS it may be anything, even null).
inline uint16_t cpu_borrow_gs() {
    uint16_t old;
    asm volatile(
        "movw %%gs, %0\n\t"
        "movw %%ds, %%ax\n\t"
        "movw %%ax, %%gs"
        : "=&r"(old)
        :
        : "eax", "memory");
    return old;
}

inline void cpu_restore_gs(uint16_t selector) {
    asm volatile("movw %0, %%gs" : : "r"(selector) : "memory");
}

#endif

#pragma GCC visibility pop
