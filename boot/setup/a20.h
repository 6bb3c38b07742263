// The A20 gate: opened by the BIOS, the 8042 keyboard controller or system control port A,
// with a test after each method that memory above 1 MiB no longer wraps to 0.
#pragma once

#include <stdint.h>

// Passes over the three methods before giving up, and the probe tries after each method.
constexpr int a20_passes = 255;
constexpr uint32_t a20_quick_tries = 32;
constexpr uint32_t a20_slow_tries = 0x200000;

// Ports of the 8042 and system control port A, and the values written to them.
constexpr uint16_t kbc_data_port = 0x60;
constexpr uint16_t kbc_status_port = 0x64;
constexpr uint16_t system_control_a = 0x92;
constexpr uint8_t kbc_write_output_port = 0xd1;
constexpr uint8_t kbc_output_a20_on = 0xdf;
constexpr uint8_t kbc_null_command = 0xff;

// The test cell, 0000:0200, and its alias while A20 is off, FFFF:0210.
constexpr uint16_t a20_cell = 0x200;
constexpr uint16_t a20_alias_segment = 0xffff;
constexpr uint16_t a20_alias = 0x210;

// 0 when A20 is on, -1 when every pass failed.
int a20_enable();

// Writes a changing value to 0000:0200 up to tries times and reads it back through FFFF:0210;
// nonzero when the two differed (A20 on), 0 when not. The cell's old value is put back.
// Leaves FS = 0 and GS = 0xffff. In a20_probe.cpp, apart from a20_enable, so that host tests
// can run the passes with a probe of their own.
int a20_probe(uint32_t tries);

// Empties the 8042: drops pending output bytes until its input buffer is empty (0). -1 after
// 32 status reads of 0xff (no controller) or 100,000 polls.
int kbc_drain();
