// The video step: mode resolution over the card table, screen state, keyboard and clock, and the
// screen kept across the mode change; see video.h.
#include "video.h"

#include <boot/bios_vectors.h>
#include <boot/vga.h>

#include "cmdline.h"
#include "format.h"
#include "heap.h"
#include "machine.h"
#include "record.h"
#include "video_hw.h"

video_card_entry video_cards[video_card_count] = {
    {"VGA", vga_card_set_mode, vga_card_probe, nullptr, 0, 0, 0, 0},
    {"VESA", vesa_card_set_mode, vesa_card_probe, nullptr, 0, 0, 0x200, 0x200},
    {"BIOS", bios_card_set_mode, bios_card_probe, nullptr, 0, 1, 0x100, 0x80},
};

uint16_t text_segment;
saved_screen_state saved_screen;
int cards_probed[2];

namespace {

constexpr uint32_t eflags_zero = 1u << 6;
constexpr uint16_t blank_cell = 0x0720;  // a space in attribute 7
constexpr int key_wait_changes = 30;

boot::screen_info& screen() { return setup_record.screen; }

int keyboard_call(uint8_t ah, register_block& r, uint32_t flags = 0) {
    regs_init(&r);
    r.eax = uint32_t{ah} << 8;
    r.eflags |= flags;
    bios_call(BIOS_INT_KEYBOARD, &r, &r);
    return reg_low8(r.eax);
}

// The vertical display end after a mode set with mode_recalc_flag: rows x character height - 1.
void recalc_vertical_end() {
    const uint16_t h = far_read8(0, bda_char_height);
    const uint16_t r = mode_rows ? static_cast<uint16_t>(mode_rows)
                                 : static_cast<uint16_t>(far_read8(0, bda_last_row) + 1);
    const uint16_t e = static_cast<uint16_t>(r * h - 1);
    const uint16_t port = vga_crtc_port();
    crtc_write(port, 0x11, crtc_read(port, 0x11) & 0x7f);
    crtc_write(port, 0x12, static_cast<uint8_t>(e));
    const uint8_t ov = crtc_read(port, 0x07);
    crtc_write(port, 0x07,
               static_cast<uint8_t>((ov & 0xbd) | (e >> 8 & 1) << 1 | (e >> 9 & 1) << 6));
}

}  // namespace

bool mode_is_listed(const video_mode_entry& row) { return row.columns && row.rows; }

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
    const uint8_t mode = reg_low8(r.eax) & 0x7f;
    screen().video_mode = mode;
    screen().video_page = reg_high8(r.ebx);
    text_segment = mode == 7 ? vram_mono >> 4 : vram_colour >> 4;
    screen().font_height = far_read16(0, bda_char_height);
    screen().video_cols = static_cast<uint8_t>(mode_cols ? mode_cols : far_read16(0, bda_columns));
    uint8_t lines = 25;
    if (mode_rows) lines = static_cast<uint8_t>(mode_rows);
    else if (adapter_class) lines = static_cast<uint8_t>(far_read8(0, bda_last_row) + 1);
    screen().video_lines = lines;
}

int key_available() {
    register_block r;
    // ZF preset: a BIOS that returns without touching the flags reports no key, rather than a
    // key for ever (key_flush would never end).
    keyboard_call(0x01, r, eflags_zero);
    return r.eflags & eflags_zero ? 0 : 1;
}

int key_read() {
    register_block r;
    return keyboard_call(0x00, r);
}

void key_flush() {
    while (key_available()) key_read();
}

int rtc_second() {
    register_block r;
    regs_init(&r);
    r.eax = 0x0200;
    bios_call(BIOS_INT_CLOCK, &r, &r);
    return reg_high8(r.edx);
}

int key_read_timeout() {
    int s = rtc_second();
    int left = key_wait_changes;
    do {
        if (key_available()) return key_read();
        const int t = rtc_second();
        if (t != s) {
            --left;
            s = t;
        }
    } while (left);
    return 0;
}

void video_probe_cards(int unsafe) {
    if (cards_probed[unsafe]) return;
    cards_probed[unsafe] = 1;
    for (video_card_entry& card : video_cards)
        if (card.unsafe == unsafe) card.mode_count = card.probe();
}

int video_set_mode(uint16_t number) {
    if (number == mode_current) return 0;
    if (number == mode_normal) number = 0x0f00;
    else if (number == mode_extended) number = 0x0f01;

    const uint16_t key = number & ~mode_recalc_flag;
    uint16_t position = 0;
    video_card_entry* card = nullptr;
    video_mode_entry* row = nullptr;
    for (video_card_entry& c : video_cards) {
        for (int i = 0; i < c.mode_count && !row; ++i) {
            video_mode_entry& m = c.modes[i];
            const bool listed = mode_is_listed(m);
            // (rows << 8) + columns is compared whole, never cut to 16 bits: a row of 256 rows or
            // more is selected by no size number.
            if ((listed && position == key) || m.id == key || key == (m.rows << 8) + m.columns) {
                card = &c;
                row = &m;
            }
            if (listed) ++position;
        }
    }
    video_mode_entry extra = {key, 0, 0, 0};
    if (!row) {
        for (video_card_entry& c : video_cards) {
            if (key >= c.first_extra_id && key - c.first_extra_id < c.extra_id_count) {
                card = &c;
                row = &extra;
                break;
            }
        }
        if (!row) return -1;
    }

    if (const int err = card->set_mode(row)) return err;
    if (number & mode_recalc_flag) recalc_vertical_end();
    return 0;
}

void screen_save() {
    const int32_t bytes = 2 * saved_screen.columns * saved_screen.rows;
    if (heap_free_bytes() < bytes + 512) return;
    saved_screen.cells = heap_take(static_cast<uint32_t>(bytes));
    const uint16_t kept = seg_fs_get();
    seg_fs_set(text_segment);
    copy_in_from_fs(reinterpret_cast<void*>(saved_screen.cells), 0, static_cast<uint16_t>(bytes));
    seg_fs_set(kept);
}

void screen_restore() {
    const int cols = screen().video_cols, rows = screen().video_lines;
    const int kept_cols = saved_screen.columns;
    const int copied = cols < kept_cols ? cols : kept_cols;
    const uint16_t kept_fs = seg_fs_get();
    seg_fs_set(text_segment);
    uint16_t at = 0;
    for (int r = 0; r < rows; ++r) {
        int c = 0;
        if (r < saved_screen.rows) {
            const uint32_t from = saved_screen.cells + static_cast<uint32_t>(2 * r * kept_cols);
            copy_out_to_fs(at, reinterpret_cast<const void*>(from), static_cast<uint16_t>(2 * copied));
            at = static_cast<uint16_t>(at + 2 * copied);
            c = copied;
        }
        for (; c < cols; ++c, at = static_cast<uint16_t>(at + 2)) {
            fs_write8(at, static_cast<uint8_t>(blank_cell));
            fs_write8(static_cast<uint16_t>(at + 1), static_cast<uint8_t>(blank_cell >> 8));
        }
    }
    seg_fs_set(kept_fs);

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
    heap_reset();
    video_state_save();
    saved_screen.columns = screen().video_cols;
    saved_screen.rows = screen().video_lines;
    saved_screen.cursor_col = screen().cursor_col;
    saved_screen.cursor_row = screen().cursor_row;
    screen_save();
    video_probe_cards(0);

    if (number == mode_ask) number = menu_choose_mode();
    while (video_set_mode(number)) {
        fmt_print("Undefined video mode number: %x\n", number);
        number = menu_choose_mode();
    }
    setup_record.hdr.vid_mode = number;

    vesa_read_edid();
    video_state_save();
    if (restore_wanted && saved_screen.cells) screen_restore();
}
