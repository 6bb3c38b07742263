// Port I/O and halting for the stand-ins that run on the bare machine (kernel, test loaders).
#pragma once

#include <stdint.h>

inline void port_out8(uint16_t port, uint8_t v) {
    asm volatile("outb %0, %1" : : "a"(v), "Nd"(port));
}

inline uint8_t port_in8(uint16_t port) {
    uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

[[noreturn]] inline void halt_forever() {
    for (;;) asm volatile("cli; hlt");
}
