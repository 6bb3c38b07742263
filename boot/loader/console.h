// The loader's text console: writes character bytes straight into the VGA text buffer (two
// bytes per cell, character then attribute; attributes are never written) and keeps its
// cursor in the record's screen description, read at the start of every string and written
// back at its end. The hardware cursor is programmed once per string.
#pragma once

#include <stdint.h>

#include <boot/vga.h>

#pragma GCC visibility push(hidden)

extern "C" {

extern uint32_t boot_record_ptr;    // the boot-parameter record, set first by unpack_kernel
extern uint32_t console_vram_base;  // vram_colour, or vram_mono in video mode 7
extern uint32_t
    console_crtc_port;          // CRTC index port crtc_colour or crtc_mono; data is the next port
extern uint32_t console_lines;  // text rows
extern uint32_t console_cols;   // text columns

// Writes a NUL-terminated string at the cursor. '\n' starts a new line; every other byte,
// control bytes included, is written as a character. Does nothing when there is no text
// screen (video mode 0 with no rows and no columns) or when the record gives no rows. A
// cursor the record puts beyond the screen starts from the screen's last row or column.
void console_write(const char* text);

// Moves the screen up one row; the last row's characters become spaces, its attributes stay.
void console_scroll();
}

// One text screen as the console sees it: the console globals with boot_record_ptr, or a
// screen of its own for code that runs before those globals exist.
struct text_screen {
    uint32_t vram_base;
    uint32_t crtc_port;
    uint32_t lines;
    uint32_t cols;
    uint32_t record;  // the record whose screen description holds the cursor
};

// The screen the record describes, with no more rows than fit in its text buffer (the width
// stays, so every row lies where the adapter shows it). Reads the record only.
text_screen text_screen_of(uint32_t record);

// The screen of the console globals.
text_screen console_screen();

// console_write and console_scroll on the screen given.
void text_screen_write(const text_screen& screen, const char* text);
void text_screen_scroll(const text_screen& screen);

#pragma GCC visibility pop
