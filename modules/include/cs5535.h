#pragma once
// What the CS5535 GPIO module ("gpio-cs5535") and the MFGPT timer module ("cs5535-mfgpt")
// offer to modules loaded after them. Freestanding; called with the modules' convention.

#include <stdint.h>

#include "host_abi.h"

extern "C" {

// Number of GPIO lines and of multi-function timers of the chip.
enum : unsigned {
    cs5535_gpio_lines = 32,
    cs5535_mfgpt_timers = 8,
};

// Sets `line` in the GPIO register at byte offset `reg`. Lines outside the chip are ignored.
host_abi void cs5535_gpio_set(unsigned line, unsigned reg);

// A claimed timer; opaque to its users.
struct cs5535_mfgpt_timer;

// Claims timer `timer` (0-7) for clock domain `domain`: the handle, or null when the timer does
// not exist or is in use.
host_abi cs5535_mfgpt_timer* cs5535_mfgpt_alloc_timer(int timer, int domain);
// Writes the 16-bit `value` into the timer's register at byte offset `reg` (0, 2, 4 or 6).
host_abi void cs5535_mfgpt_write(cs5535_mfgpt_timer* timer, uint16_t reg, uint16_t value);
// Gives the timer back; the handle is dead afterwards.
host_abi void cs5535_mfgpt_free_timer(cs5535_mfgpt_timer* timer);

}  // extern "C"
