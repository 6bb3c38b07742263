// Shared helpers of the video step; see video_hw.h.
#include "video_hw.h"

#include "machine.h"

void video_int10(register_block& r, uint16_t ax, uint16_t bx) {
    regs_init(&r);
    r.eax = ax;
    r.ebx = bx;
    bios_call(BIOS_INT_VIDEO, &r, &r);
}

void video_get_mode(register_block& r) { video_int10(r, 0x0f00); }

uint8_t far_read8(uint16_t seg, uint16_t off) {
    const uint16_t kept = seg_fs_get();
    seg_fs_set(seg);
    const uint8_t v = fs_read8(off);
    seg_fs_set(kept);
    return v;
}

uint16_t far_read16(uint16_t seg, uint16_t off) {
    return static_cast<uint16_t>(far_read8(seg, off) |
                                 far_read8(seg, static_cast<uint16_t>(off + 1)) << 8);
}

uint8_t crtc_read(uint16_t port, uint8_t index) {
    port_out8(port, index);
    return port_in8(static_cast<uint16_t>(port + 1));
}

// The index and the value go out as two byte writes, index port then data port: the same two
// bus cycles a 16-bit write to the index port makes.
void crtc_write(uint16_t port, uint8_t index, uint8_t value) {
    port_out8(port, index);
    port_out8(static_cast<uint16_t>(port + 1), value);
}
