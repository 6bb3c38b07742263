// The video step's state, and the screen state it records in screen_info (mode, page, font, size,
// cursor); see video.h.
#include "video.h"

#include <boot/vga.h>

#include "record.h"
#include "video_hw.h"

// The real-mode segment of text memory: the byte address shifted right by 4. It uses the mono base
// for BIOS mode 7 and the colour base for every other mode.
uint16_t text_segment;
saved_screen_state saved_screen;

namespace {

boot::screen_info& screen() { return setup_record.screen; }

}  // namespace

// INT 10h AH=03h returns the column in DL, the row in DH and the cursor start and end lines in CH
// and CL. Bit 0 of video_flags is set when CH bit 5 is set or the start line lies below the end
// line.
void cursor_save() {
    register_block r;
    video_int10(r, 0x0300);
    screen().cursor_col = reg_low8(r.edx);
    screen().cursor_row = reg_high8(r.edx);
    const uint8_t ch = reg_high8(r.ecx), cl = reg_low8(r.ecx);
    if ((ch & 0x20) || (ch & 0x1f) > (cl & 0x1f)) screen().video_flags |= 1;
}

void video_state_save() {
    cursor_save();
    register_block r;
    video_get_mode(r);
    // Bit 7 of AL is masked off.
    const uint8_t mode = reg_low8(r.eax) & 0x7f;
    screen().video_mode = mode;
    screen().video_page = reg_high8(r.ebx);
    text_segment = mode == 7 ? vram_mono >> 4 : vram_colour >> 4;
    screen().font_height = far_read16(0, bda_char_height);
    // Columns set by a card's set_mode take the place of the BIOS data area value.
    screen().video_cols = static_cast<uint8_t>(mode_cols ? mode_cols : far_read16(0, bda_columns));
    // With no mode set and adapter_class 0, the BIOS last-row byte is not read and 25 lines are
    // assumed.
    uint8_t lines = 25;
    if (mode_rows)
        lines = static_cast<uint8_t>(mode_rows);
    else if (adapter_class)
        lines = static_cast<uint8_t>(far_read8(0, bda_last_row) + 1);
    screen().video_lines = lines;
}
