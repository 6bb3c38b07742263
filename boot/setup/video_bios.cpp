// The BIOS card: BIOS mode numbers tried one by one, offered when they turn out to be text
// modes; probed only on a "scan"; see video.h.
#include "video.h"

#include <boot/vga.h>

#include "heap.h"
#include "machine.h"
#include "record.h"
#include "video_hw.h"

namespace {

constexpr uint8_t first_scanned_mode = 0x14;
constexpr uint8_t last_scanned_mode = 0x7f;

// Bit 0 of the attribute controller's mode control or of the graphics controller's
// miscellaneous register: a graphics mode. The attribute controller takes index and data at
// one port in turn, and a mode set may leave it waiting for data; reading input status register 1
// first makes the 0x10 an index, not a value for some palette register.
bool graphics_mode(uint16_t crtc_port) {
    port_in8(static_cast<uint16_t>(crtc_port + crtc_input_status_gap));
    port_out8(vga_attribute_index, 0x10);
    const uint8_t attr = port_in8(vga_attribute_read);
    port_out8(vga_graphics_index, 0x06);
    const uint8_t misc = port_in8(vga_graphics_data);
    return (attr | misc) & 1;
}

}  // namespace

int bios_mode_set_raw(uint8_t mode) {
    register_block r;
    video_int10(r, mode);
    video_get_mode(r);
    const uint8_t cur = reg_low8(r.eax) & 0x7f;
    restore_wanted = 1;
    if (cur == mode) return 0;
    const uint8_t entry_mode = setup_record.screen.video_mode;
    if (cur != entry_mode) video_int10(r, entry_mode);
    return -1;
}

int bios_card_set_mode(video_mode_entry* row) {
    return bios_mode_set_raw(static_cast<uint8_t>(row->id));
}

int bios_card_probe() {
    const uint8_t saved = setup_record.screen.video_mode;
    if (adapter_class != 1 && adapter_class != 2) return 0;

    const uint16_t port = vga_crtc_port();
    video_cards[2].modes = heap_take_modes(0);
    int count = 0;
    for (uint8_t m = first_scanned_mode; m <= last_scanned_mode; ++m) {
        if (heap_free_bytes() <= 7) break;
        if (bios_mode_set_raw(m) || graphics_mode(port) || crtc_read(port, 0x0f)) continue;
        video_mode_entry* row = heap_take_modes(1);
        *row = {static_cast<uint16_t>(0x100 + m), far_read16(0, bda_columns),
                static_cast<uint16_t>(far_read8(0, bda_last_row) + 1), 0};
        ++count;
    }
    bios_mode_set_raw(saved);
    return count;
}
