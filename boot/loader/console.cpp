/*
 * Draws text into the VGA text buffer for the loader. A text_screen bundles the buffer base, CRTC
 * port, size and the record holding the cursor, built either from the console globals or straight
 * from a record. text_screen_write reads the cursor from the record, writes characters, wraps and
 * scrolls, then stores the cursor back and moves the hardware cursor.
 */
#include "console.h"

#include <boot/boot_params.h>

#include "machine.h"
#include "boot_string.h"

extern "C" {

uint32_t boot_record_ptr;
uint32_t console_vram_base;
uint32_t console_crtc_port;
uint32_t console_lines;
uint32_t console_cols;
}

namespace {

constexpr uint8_t video_mode_mono = 7;

// Each cell is two bytes, character then attribute; this points at the character byte.
inline volatile uint8_t* cell(const text_screen& s, uint32_t x, uint32_t y) {
    return reinterpret_cast<volatile uint8_t*>(s.vram_base + (y * s.cols + x) * 2);
}

}  // namespace

text_screen text_screen_of(uint32_t record) {
    const auto& info = reinterpret_cast<const boot::boot_params*>(record)->screen;
    const bool mono = info.video_mode == video_mode_mono;
    text_screen s{mono ? vram_mono : vram_colour, mono ? crtc_mono : crtc_colour, info.video_lines,
                  info.video_cols, record};
    // Example: 80 columns and 220 rows need 35200 bytes, more than the 0x8000-byte buffer, so rows
    // drop to 32768 / 160 = 204.
    if (s.cols && s.lines * s.cols * 2 > text_buffer_size)
        s.lines = text_buffer_size / (s.cols * 2);
    return s;
}

text_screen console_screen() {
    return {console_vram_base, console_crtc_port, console_lines, console_cols, boot_record_ptr};
}

void text_screen_scroll(const text_screen& s) {
    const uint32_t last = s.lines - 1;
    mem_copy(reinterpret_cast<void*>(s.vram_base),
             reinterpret_cast<const void*>(s.vram_base + s.cols * 2), last * s.cols * 2);
    for (uint32_t x = 0; x < s.cols; ++x) *cell(s, x, last) = ' ';
}

void text_screen_write(const text_screen& s, const char* text) {
    auto& screen = reinterpret_cast<boot::boot_params*>(s.record)->screen;
    if (screen.video_mode == 0 && s.lines == 0 && s.cols == 0) return;
    // With no rows a new line would scroll by a negative row count: no usable text screen.
    if (s.lines == 0) return;

    uint32_t x = screen.cursor_col;
    uint32_t y = screen.cursor_row;
    // Every cell written must lie on the screen.
    if (y >= s.lines) y = s.lines - 1;
    if (x >= s.cols && s.cols) x = s.cols - 1;
    for (; *text; ++text) {
        const char c = *text;
        bool new_line = c == '\n';
        if (!new_line) {
            *cell(s, x, y) = static_cast<uint8_t>(c);
            new_line = ++x >= s.cols;
        }
        if (new_line) {
            // On the bottom row the screen scrolls instead, so y stays on the last row.
            if (y + 1 >= s.lines)
                text_screen_scroll(s);
            else
                ++y;
            x = 0;
        }
    }
    screen.cursor_col = static_cast<uint8_t>(x);
    screen.cursor_row = static_cast<uint8_t>(y);

    // CRTC registers 0x0e and 0x0f take the high and low bytes of the cursor's cell index, e.g.
    // row 2, column 5 on 80 columns gives 165.
    const uint32_t pos = y * s.cols + x;
    const uint16_t index = static_cast<uint16_t>(s.crtc_port);
    port_out8(index, 0x0e);
    port_out8(index + 1, static_cast<uint8_t>(pos >> 8));
    port_out8(index, 0x0f);
    port_out8(index + 1, static_cast<uint8_t>(pos));
}

extern "C" {

void console_scroll() { text_screen_scroll(console_screen()); }

void console_write(const char* text) { text_screen_write(console_screen(), text); }
}
