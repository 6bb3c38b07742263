// Small helpers the video step's files share: INT 10h calls, reads of low memory through FS and
// CRTC register access.
#pragma once

#include <stdint.h>

#include <boot/bios_vectors.h>

#include "bios.h"

// r = regs_init defaults with AX = ax and BX = bx, then INT 10h; the answer replaces r.
void video_int10(register_block& r, uint16_t ax, uint16_t bx = 0);
// INT 10h AH=0Fh: the BIOS mode in AL (bit 7 included), the page in BH.
void video_get_mode(register_block& r);

// Byte and word at seg:off, read through FS; FS is as it was afterwards.
uint8_t far_read8(uint16_t seg, uint16_t off);
uint16_t far_read16(uint16_t seg, uint16_t off);

// BIOS data area: columns (word at 0000:044A), last row (byte at 0000:0484), character height
// (word at 0000:0485).
constexpr uint16_t bda_columns = 0x44a;
constexpr uint16_t bda_last_row = 0x484;
constexpr uint16_t bda_char_height = 0x485;

// CRTC registers through the index port and the data port after it.
uint8_t crtc_read(uint16_t port, uint8_t index);
void crtc_write(uint16_t port, uint8_t index, uint8_t value);
