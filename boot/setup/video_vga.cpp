// The VGA card: the standard text modes of a CGA/MDA/HGC, EGA or VGA adapter, made with the BIOS
// fonts and CRTC settings of its own; see video.h.
#include "video.h"

#include <boot/vga.h>

#include "machine.h"
#include "record.h"
#include "video_hw.h"

int adapter_class;
int mode_cols;
int mode_rows;
int restore_wanted;

namespace {

enum : int { class_cga = 0, class_ega = 1, class_vga = 2 };

// The CGA/MDA/HGC list is the first row of the VGA list.
video_mode_entry vga_modes[] = {
    {0x0f00, 80, 25, 0}, {0x0f01, 80, 50, 0}, {0x0f02, 80, 43, 0}, {0x0f03, 80, 28, 0},
    {0x0f05, 80, 30, 0}, {0x0f06, 80, 34, 0}, {0x0f07, 80, 60, 0},
};
video_mode_entry ega_modes[] = {{0x0f00, 80, 25, 0}, {0x0f01, 80, 43, 0}};

// The steps of one font load: each is INT 10h with AX and BL (and CX for the cursor shape) set
// on the one block, which keeps every other register from the step before.
void font_steps(const uint16_t (*steps)[2], int count) {
    register_block r;
    regs_init(&r);
    for (int i = 0; i < count; ++i) {
        r.eax = steps[i][0];
        if (steps[i][0] == 0x0100)
            r.ecx = steps[i][1];
        else
            r.ebx = reg_with_low8(r.ebx, static_cast<uint8_t>(steps[i][1]));
        bios_call(BIOS_INT_VIDEO, &r, nullptr);
    }
}

}  // namespace

uint16_t vga_crtc_port() { return port_in8(vga_misc_output_read) & 1 ? crtc_colour : crtc_mono; }

void vga_font_8x8() {
    static const uint16_t steps[][2] = {
        {0x1112, 0x00}, {0x1200, 0x20}, {0x1201, 0x34}, {0x0100, 0x0607}};
    font_steps(steps, 4);
}

void vga_font_8x14() {
    static const uint16_t steps[][2] = {{0x1111, 0x00}, {0x1201, 0x34}, {0x0100, 0x0b0c}};
    font_steps(steps, 3);
}

void vga_480_lines() {
    static const uint8_t regs[][2] = {
        {0x11, 0x0c}, {0x06, 0x0b}, {0x07, 0x3e}, {0x10, 0xea},
        {0x12, 0xdf}, {0x15, 0xe7}, {0x16, 0x04},
    };
    const uint16_t port = vga_crtc_port();
    for (const auto& reg : regs) crtc_write(port, reg[0], reg[1]);
    const uint8_t v = port_in8(vga_misc_output_read);
    port_out8(vga_misc_output_write, static_cast<uint8_t>((v & 0x0d) | 0xe2));
}

void vga_vertical_end(int lines) {
    const int e = lines - 1;
    const uint16_t port = vga_crtc_port();
    crtc_write(port, 0x07, static_cast<uint8_t>(0x3c | (e >> 8 & 1) << 1 | (e >> 9 & 1) << 6));
    crtc_write(port, 0x12, static_cast<uint8_t>(e));
}

int vga_card_probe() {
    register_block r;
    video_int10(r, 0x1200, 0x10);
    setup_record.screen.ega_info = reg_low16(r.ebx);
    int cls = class_cga;
    if (reg_low8(r.ebx) != 0x10) {
        video_int10(r, 0x1a00);
        cls = class_ega;
        if (reg_low8(r.eax) == 0x1a) {
            cls = class_vga;
            setup_record.screen.video_type = 1;
        }
    }
    adapter_class = cls;
    video_card_entry& card = video_cards[0];
    static const char* const names[] = {"CGA/MDA/HGC", "EGA", "VGA"};
    static const int counts[] = {1, 2, 7};
    card.name = names[cls];
    card.modes = cls == class_ega ? ega_modes : vga_modes;
    return counts[cls];
}

int vga_card_set_mode(video_mode_entry* row) {
    register_block r;
    video_get_mode(r);
    video_int10(r, reg_low8(r.eax) == 7 ? 7 : 3);
    restore_wanted = 1;
    mode_cols = row->columns;
    mode_rows = row->rows;

    switch (row->id) {
        case 0x0f01:
            vga_font_8x8();
            break;
        case 0x0f02:
            video_int10(r, 0x1201, 0x30);
            video_int10(r, 0x0003);
            vga_font_8x8();
            break;
        case 0x0f03:
            vga_font_8x14();
            break;
        case 0x0f05:
            vga_480_lines();
            vga_vertical_end(480);
            break;
        case 0x0f06:
            vga_480_lines();
            vga_font_8x14();
            vga_vertical_end(476);
            break;
        case 0x0f07:
            vga_480_lines();
            vga_font_8x8();
            vga_vertical_end(480);
            break;
        default:
            break;
    }
    return 0;
}
