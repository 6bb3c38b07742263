// Mode setting over the card table: probing the cards and resolving a mode number to a card and
// a row; see video.h.
#include "video.h"

#include "machine.h"
#include "record.h"
#include "video_hw.h"

video_card_entry video_cards[video_card_count] = {
    {"VGA", vga_card_set_mode, vga_card_probe, nullptr, 0, 0, 0, 0},
    {"VESA", vesa_card_set_mode, vesa_card_probe, nullptr, 0, 0, 0x200, 0x200},
    {"BIOS", bios_card_set_mode, bios_card_probe, nullptr, 0, 1, 0x100, 0x80},
};

int cards_probed[2];

namespace {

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

void video_probe_cards(int unsafe) {
    if (cards_probed[unsafe]) return;
    cards_probed[unsafe] = 1;
    for (video_card_entry& card : video_cards)
        if (card.unsafe == unsafe) card.mode_count = card.probe();
}

int video_set_mode(uint16_t number) {
    if (number == mode_current) return 0;
    if (number == mode_normal)
        number = 0x0f00;
    else if (number == mode_extended)
        number = 0x0f01;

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
