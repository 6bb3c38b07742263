// The VGA text-mode adapter as the setup and the loader address it: the two text buffers (the
// monochrome one in BIOS mode 7, else the colour one) and the register ports. The CRTC's data
// port is its index port + 1; input status register 1 lies at the CRTC index port + 6.
#pragma once

#include <stdint.h>

constexpr uint32_t vram_colour = 0xb8000;
constexpr uint32_t vram_mono = 0xb0000;
constexpr uint32_t text_buffer_size = 0x8000;  // each of the two text buffers, from its base
constexpr uint16_t crtc_colour = 0x3d4;        // CRTC index port, colour
constexpr uint16_t crtc_mono = 0x3b4;          // CRTC index port, monochrome
constexpr uint16_t crtc_input_status_gap = 6;  // input status register 1 - CRTC index port

constexpr uint16_t vga_attribute_index = 0x3c0;  // attribute controller: index and data write
constexpr uint16_t vga_attribute_read = 0x3c1;   // attribute controller: data read
constexpr uint16_t vga_misc_output_write = 0x3c2;
constexpr uint16_t vga_misc_output_read = 0x3cc;
constexpr uint16_t vga_graphics_index = 0x3ce;  // graphics controller
constexpr uint16_t vga_graphics_data = 0x3cf;
