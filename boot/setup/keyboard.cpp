// The setup's keyboard and clock through the BIOS; see keyboard.h.
#include "keyboard.h"

#include <boot/bios_vectors.h>

#include "bios.h"

namespace {

constexpr uint32_t eflags_zero = 1u << 6;
constexpr int key_wait_changes = 30;

int keyboard_call(uint8_t ah, register_block& r, uint32_t flags = 0) {
    regs_init(&r);
    r.eax = uint32_t{ah} << 8;
    r.eflags |= flags;
    bios_call(BIOS_INT_KEYBOARD, &r, &r);
    return reg_low8(r.eax);
}

}  // namespace

int key_available() {
    register_block r;
    // ZF preset: a BIOS that returns without touching the flags reports no key, rather than a
    // key for ever (key_flush would never end).
    keyboard_call(0x01, r, eflags_zero);
    return r.eflags & eflags_zero ? 0 : 1;
}

int key_read() {
    register_block r;
    return keyboard_call(0x00, r);
}

void key_flush() {
    while (key_available()) key_read();
}

int rtc_second() {
    register_block r;
    regs_init(&r);
    r.eax = 0x0200;
    bios_call(BIOS_INT_CLOCK, &r, &r);
    return reg_high8(r.edx);
}

int key_read_timeout() {
    int s = rtc_second();
    int left = key_wait_changes;
    do {
        if (key_available()) return key_read();
        const int t = rtc_second();
        if (t != s) {
            --left;
            s = t;
        }
    } while (left);
    return 0;
}
