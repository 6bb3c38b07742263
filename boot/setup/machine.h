// The setup's one seam to the machine: port I/O and the POST-port delay, the FS/GS/DS segment
// registers and reads and writes through FS and GS, the interrupt flag, the stack pointer, the
// descriptor-table registers, CPUID, model-specific registers, CR0, EFLAGS, PAUSE and the
// coprocessor instructions the CPU check needs. BIOS services go through bios_call (bios.h),
// which sits on the same seam.
//
// The real-mode build (BOOT_CODE16) gets the inline instructions below. A host build defines
// SETUP_HOST_MODEL and links a machine model that implements the same functions; nothing else
// of the setup changes between the two builds.
#pragma once

#include <stdint.h>

#if defined(BOOT_CODE16) && !defined(SETUP_HOST_MODEL)

inline uint8_t port_in8(uint16_t port) {
    uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

inline void port_out8(uint16_t port, uint8_t v) {
    asm volatile("outb %0, %1" : : "a"(v), "Nd"(port));
}

inline void cpu_pause() { asm volatile("pause"); }

inline uint16_t seg_ds_get() {
    uint16_t s;
    asm volatile("movw %%ds, %0" : "=rm"(s));
    return s;
}

inline uint16_t seg_fs_get() {
    uint16_t s;
    asm volatile("movw %%fs, %0" : "=rm"(s));
    return s;
}

inline void seg_fs_set(uint16_t s) { asm volatile("movw %0, %%fs" : : "rm"(s) : "memory"); }

inline uint16_t seg_gs_get() {
    uint16_t s;
    asm volatile("movw %%gs, %0" : "=rm"(s));
    return s;
}

inline void seg_gs_set(uint16_t s) { asm volatile("movw %0, %%gs" : : "rm"(s) : "memory"); }

// Reads a dword at an offset in the segment that GS holds.
inline uint32_t gs_read32(uint16_t off) {
    uint32_t v;
    asm volatile("movl %%gs:(%1), %0" : "=r"(v) : "r"(static_cast<uint32_t>(off)) : "memory");
    return v;
}

// A short pause after a port write: one write to the POST port 0x80.
inline void io_delay() { asm volatile("outb %%al, $0x80" : : "a"(0)); }

inline void irq_disable() { asm volatile("cli" : : : "memory"); }

inline uint32_t stack_pointer_get() {
    uint32_t v;
    asm volatile("movl %%esp, %0" : "=r"(v));
    return v;
}

// LIDT and LGDT with a 6-byte pointer (u16 limit, u32 linear base).
inline void idt_load(const void* pointer) {
    asm volatile("lidtl %0" : : "m"(*static_cast<const char(*)[6]>(pointer)));
}

inline void gdt_load(const void* pointer) {
    asm volatile("lgdtl %0" : : "m"(*static_cast<const char(*)[6]>(pointer)));
}

// Reads and writes at an offset in the segment that FS holds.
inline uint8_t fs_read8(uint16_t off) {
    uint8_t v;
    asm volatile("movb %%fs:(%1), %0" : "=q"(v) : "r"(static_cast<uint32_t>(off)) : "memory");
    return v;
}

inline uint32_t fs_read32(uint16_t off) {
    uint32_t v;
    asm volatile("movl %%fs:(%1), %0" : "=r"(v) : "r"(static_cast<uint32_t>(off)) : "memory");
    return v;
}

inline void fs_write8(uint16_t off, uint8_t v) {
    asm volatile("movb %0, %%fs:(%1)" : : "q"(v), "r"(static_cast<uint32_t>(off)) : "memory");
}

inline void fs_write32(uint16_t off, uint32_t v) {
    asm volatile("movl %0, %%fs:(%1)" : : "r"(v), "r"(static_cast<uint32_t>(off)) : "memory");
}

inline void cpu_cpuid(uint32_t leaf, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) {
    asm volatile("cpuid" : "=a"(*a), "=b"(*b), "=c"(*c), "=d"(*d) : "a"(leaf), "c"(0));
}

inline uint64_t msr_read(uint32_t msr) {
    uint32_t lo, hi;
    asm volatile("rdmsr" : "=a"(lo), "=d"(hi) : "c"(msr));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

inline void msr_write(uint32_t msr, uint64_t v) {
    asm volatile("wrmsr"
                 :
                 : "c"(msr), "a"(static_cast<uint32_t>(v)), "d"(static_cast<uint32_t>(v >> 32)));
}

inline uint32_t cr0_read() {
    uint32_t v;
    asm volatile("movl %%cr0, %0" : "=r"(v));
    return v;
}

inline void cr0_write(uint32_t v) { asm volatile("movl %0, %%cr0" : : "r"(v)); }

inline uint32_t eflags_read() {
    uint32_t v;
    asm volatile("pushfl; popl %0" : "=r"(v));
    return v;
}

inline void eflags_write(uint32_t v) { asm volatile("pushl %0; popfl" : : "r"(v) : "cc"); }

// FNINIT, then FNSTSW and FNSTCW into the two cells; a missing coprocessor leaves them as
// they were.
inline void fpu_init_and_store(uint16_t* status, uint16_t* control) {
    asm volatile("fninit; fnstsw %0; fnstcw %1" : "+m"(*status), "+m"(*control));
}

#else

extern "C" {
uint8_t port_in8(uint16_t port);
void port_out8(uint16_t port, uint8_t v);
void cpu_pause();
uint16_t seg_ds_get();
uint16_t seg_fs_get();
void seg_fs_set(uint16_t s);
uint16_t seg_gs_get();
void seg_gs_set(uint16_t s);
uint32_t gs_read32(uint16_t off);
void io_delay();
void irq_disable();
uint32_t stack_pointer_get();
void idt_load(const void* pointer);
void gdt_load(const void* pointer);
uint8_t fs_read8(uint16_t off);
uint32_t fs_read32(uint16_t off);
void fs_write8(uint16_t off, uint8_t v);
void fs_write32(uint16_t off, uint32_t v);
void cpu_cpuid(uint32_t leaf, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d);
uint64_t msr_read(uint32_t msr);
void msr_write(uint32_t msr, uint64_t v);
uint32_t cr0_read();
void cr0_write(uint32_t v);
uint32_t eflags_read();
void eflags_write(uint32_t v);
void fpu_init_and_store(uint16_t* status, uint16_t* control);
}

#endif
