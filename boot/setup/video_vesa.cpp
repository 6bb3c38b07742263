// The VESA card: the text modes a VBE BIOS reports, and the monitor's EDID block read over VBE;
// see video.h.
#include "video.h"

#include "boot_string.h"
#include "heap.h"
#include "record.h"
#include "video_hw.h"

vbe_info_block vbe_info;
vbe_mode_info_block vbe_mode_info;

namespace {

constexpr uint16_t vbe_ok = 0x004f;
// Supported (bit 0), BIOS teletype output (bit 2), not a graphics mode (bit 4).
constexpr uint16_t text_mode_mask = 0x15;
constexpr uint16_t text_mode_bits = 0x05;
constexpr uint8_t edid_fill = 0x13;

uint32_t near_address(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// INT 10h AX=4F01h for mode m into vbe_mode_info; true when VBE answered for a text mode with
// BIOS output.
bool vesa_text_mode_info(uint16_t m) {
    __builtin_memset(&vbe_mode_info, 0, sizeof vbe_mode_info);
    register_block r;
    regs_init(&r);
    r.eax = 0x4f01;
    r.ecx = m;
    r.edi = near_address(&vbe_mode_info);
    bios_call(BIOS_INT_VIDEO, &r, &r);
    return reg_low16(r.eax) == vbe_ok &&
           (vbe_mode_info.attributes & text_mode_mask) == text_mode_bits;
}

}  // namespace

video_mode_entry* heap_take_modes(int n) {
    return reinterpret_cast<video_mode_entry*>(
        static_cast<uintptr_t>(heap_take(static_cast<uint32_t>(n) * sizeof(video_mode_entry))));
}

int vesa_card_probe() {
    video_cards[1].modes = heap_take_modes(0);
    register_block r;
    regs_init(&r);
    r.eax = 0x4f00;
    r.edi = near_address(&vbe_info);
    bios_call(BIOS_INT_VIDEO, &r, &r);
    if (reg_low16(r.eax) != vbe_ok || mem_differs(vbe_info.signature, "VESA", 4) ||
        vbe_info.version < 0x0102)
        return 0;

    // A list without its 0xffff end is read no further than the end of its segment.
    int count = 0;
    for (uint32_t off = vbe_info.mode_list_offset; off < 0xffff; off += 2) {
        const uint16_t m = far_read16(vbe_info.mode_list_segment, static_cast<uint16_t>(off));
        if (m == 0xffff || heap_free_bytes() <= 7) break;
        if (m >= 0x200 || !vesa_text_mode_info(m)) continue;
        video_mode_entry* row = heap_take_modes(1);
        *row = {static_cast<uint16_t>(0x200 + m), vbe_mode_info.x_resolution,
                vbe_mode_info.y_resolution, 0};
        ++count;
    }
    return count;
}

int vesa_card_set_mode(video_mode_entry* row) {
    const uint16_t m = static_cast<uint16_t>(row->id - 0x200);
    if (!vesa_text_mode_info(m)) return -1;
    register_block r;
    video_int10(r, 0x4f02, m);
    if (reg_low16(r.eax) != vbe_ok) return -1;
    mode_cols = row->columns;
    mode_rows = row->rows;
    restore_wanted = 1;
    return 0;
}

void vesa_read_edid() {
    __builtin_memset(setup_record.edid_info, edid_fill, sizeof setup_record.edid_info);
    if (vbe_info.version < 0x0200) return;
    register_block r;
    regs_init(&r);
    r.eax = 0x4f15;
    r.es = 0;
    bios_call(BIOS_INT_VIDEO, &r, &r);
    if (reg_low16(r.eax) != vbe_ok) return;
    regs_init(&r);
    r.eax = 0x4f15;
    r.ebx = 0x01;
    r.edi = near_address(setup_record.edid_info);
    bios_call(BIOS_INT_VIDEO, &r, nullptr);
}
