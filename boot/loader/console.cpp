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

namespace {

inline volatile uint8_t* cell(uint32_t x, uint32_t y) {
    return reinterpret_cast<volatile uint8_t*>(console_vram_base + (y * console_cols + x) * 2);
}

}  // namespace

void console_scroll() {
    const uint32_t last = console_lines - 1;
    mem_copy(reinterpret_cast<void*>(console_vram_base),
             reinterpret_cast<const void*>(console_vram_base + console_cols * 2),
             last * console_cols * 2);
    for (uint32_t x = 0; x < console_cols; ++x) *cell(x, last) = ' ';
}

void console_write(const char* text) {
    auto* record = reinterpret_cast<boot::boot_params*>(boot_record_ptr);
    auto& screen = record->screen;
    if (screen.video_mode == 0 && console_lines == 0 && console_cols == 0) return;
    // With no rows a new line would scroll by a negative row count: no usable text screen.
    if (console_lines == 0) return;

    uint32_t x = screen.cursor_col;
    uint32_t y = screen.cursor_row;
    for (; *text; ++text) {
        const char c = *text;
        bool new_line = c == '\n';
        if (!new_line) {
            *cell(x, y) = static_cast<uint8_t>(c);
            new_line = ++x >= console_cols;
        }
        if (new_line) {
            if (y + 1 >= console_lines)
                console_scroll();
            else
                ++y;
            x = 0;
        }
    }
    screen.cursor_col = static_cast<uint8_t>(x);
    screen.cursor_row = static_cast<uint8_t>(y);

    const uint32_t pos = y * console_cols + x;
    const uint16_t index = static_cast<uint16_t>(console_crtc_port);
    port_out8(index, 0x0e);
    port_out8(index + 1, static_cast<uint8_t>(pos >> 8));
    port_out8(index, 0x0f);
    port_out8(index + 1, static_cast<uint8_t>(pos));
}

}
