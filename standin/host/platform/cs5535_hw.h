#pragma once
// The host's model of the CS5535 companion chip's GPIO and MFGPT blocks: the register state
// that the stand-in CS5535 modules program, kept by the host so that its commands can show
// what a driver wrote and so that a fault (a write to a timer nobody holds) is seen. The
// stand-in modules reach it through these exports; freestanding, modules' convention.

#include <stdint.h>

#include "host_abi.h"

extern "C" {

// Sets `line` (0-31) in the GPIO register at byte offset `reg`.
host_abi void cs5535_hw_gpio_set(unsigned line, unsigned reg);

// Marks timer `timer` (0-7) as held, for clock domain `domain`. 0; -22 for no such timer;
// -16 when the timer is held already or reserved by the firmware.
host_abi int cs5535_hw_mfgpt_claim(int timer, int domain);
// Marks the held timer free again.
host_abi void cs5535_hw_mfgpt_release(int timer);
// Stores `value` in the timer's register at byte offset `reg` (0, 2, 4 or 6).
host_abi void cs5535_hw_mfgpt_write(int timer, unsigned reg, uint16_t value);

}  // extern "C"
