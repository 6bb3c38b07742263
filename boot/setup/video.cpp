// The video step: the screen kept across the mode change and the step itself, from the mode
// number the boot loader left to the screen state handed on; see video.h.
#include "video.h"

#include <boot/bios_vectors.h>

#include "cmdline.h"
#include "format.h"
#include "heap.h"
#include "machine.h"
#include "record.h"
#include "video_hw.h"

namespace {

// Written low byte first: character 0x20, then attribute 0x07.
constexpr uint16_t blank_cell = 0x0720;  // a space in attribute 7

boot::screen_info& screen() { return setup_record.screen; }

}  // namespace

void screen_save() {
    // Two bytes per cell, so 80x25 gives 4000. The copy is taken only when 512 heap bytes remain
    // after it; otherwise cells stays 0 and no restore happens.
    const int32_t bytes = 2 * saved_screen.columns * saved_screen.rows;
    if (heap_free_bytes() < bytes + 512) return;
    saved_screen.cells = heap_take(static_cast<uint32_t>(bytes));
    const uint16_t kept = seg_fs_get();
    seg_fs_set(text_segment);
    // The copy starts at offset 0 of the text segment, reached through FS, which is then put back.
    copy_in_from_fs(reinterpret_cast<void*>(saved_screen.cells), 0, static_cast<uint16_t>(bytes));
    seg_fs_set(kept);
}

void screen_restore() {
    const int cols = screen().video_cols, rows = screen().video_lines;
    const int kept_cols = saved_screen.columns;
    // Each row copies the narrower width and pads the rest with blanks. For example, 80x25 saved
    // and 40x50 new: rows 0..24 copy 40 cells each, and rows 25..49 are all blank.
    const int copied = cols < kept_cols ? cols : kept_cols;
    const uint16_t kept_fs = seg_fs_get();
    seg_fs_set(text_segment);
    uint16_t at = 0;
    for (int r = 0; r < rows; ++r) {
        int c = 0;
        if (r < saved_screen.rows) {
            // The source steps by the saved row width and the destination by the new one.
            const uint32_t from = saved_screen.cells + static_cast<uint32_t>(2 * r * kept_cols);
            copy_out_to_fs(at, reinterpret_cast<const void*>(from),
                           static_cast<uint16_t>(2 * copied));
            at = static_cast<uint16_t>(at + 2 * copied);
            c = copied;
        }
        for (; c < cols; ++c, at = static_cast<uint16_t>(at + 2)) {
            fs_write8(at, static_cast<uint8_t>(blank_cell));
            fs_write8(static_cast<uint16_t>(at + 1), static_cast<uint8_t>(blank_cell >> 8));
        }
    }
    seg_fs_set(kept_fs);

    // The cursor is clamped to the new size before INT 10h AH=02h, with DH as the row, DL as the
    // column and BH 0 from regs_init.
    if (saved_screen.cursor_col >= cols) saved_screen.cursor_col = cols - 1;
    if (saved_screen.cursor_row >= rows) saved_screen.cursor_row = rows - 1;
    register_block r;
    regs_init(&r);
    r.eax = 0x0200;
    r.edx = static_cast<uint32_t>(saved_screen.cursor_row << 8 | (saved_screen.cursor_col & 0xff));
    bios_call(BIOS_INT_VIDEO, &r, nullptr);
    cursor_save();
}

void video_setup() {
    uint16_t number = setup_record.hdr.vid_mode;
    // The video step owns the heap from here on, so earlier heap contents are dropped.
    heap_reset();
    // The first save records the entry screen, which saved_screen copies.
    video_state_save();
    saved_screen.columns = screen().video_cols;
    saved_screen.rows = screen().video_lines;
    saved_screen.cursor_col = screen().cursor_col;
    saved_screen.cursor_row = screen().cursor_row;
    screen_save();
    video_probe_cards(0);

    if (number == mode_ask) number = menu_choose_mode();
    // The number is asked for again until some card accepts it.
    while (video_set_mode(number)) {
        fmt_print("Undefined video mode number: %x\n", number);
        number = menu_choose_mode();
    }
    setup_record.hdr.vid_mode = number;

    vesa_read_edid();
    // The second save records the new mode's size, which screen_restore clips to.
    video_state_save();
    if (restore_wanted && saved_screen.cells) screen_restore();
}
