// Graphics devices for the fake firmware: graphics output handles (a mode, its frame buffer,
// optionally the console-output tag) and UGA draw handles (a size, optionally a PCI I/O
// protocol on the same handle). Each device is installed on a new handle in the current
// firmware's handle database; its service calls are counted under "QueryMode" and "GetMode"
// and can be failed per device. QueryMode answers its mode information in a block it allocates
// for the caller (firmware::callee_blocks), as firmware does.
#pragma once

#include <deque>

#include "fake_firmware.h"
#include "graphics.h"
#include "pci_rom.h"

#pragma GCC visibility push(hidden)

namespace fake {

struct gop_device {
    efi_graphics_output_protocol proto{};  // first: the stub holds this member's address
    efi_graphics_output_protocol_mode mode{};
    efi_graphics_output_mode_information info{};
    efi_status query_status = EFI_SUCCESS;  // what QueryMode answers
    // The size of the block QueryMode answers: the information's first bytes, zeros past it.
    uint32_t info_bytes = sizeof(efi_graphics_output_mode_information);
    efi_handle handle = nullptr;
};

struct uga_device {
    efi_uga_draw_protocol proto{};  // first
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 32;
    uint32_t refresh = 60;
    efi_status mode_status = EFI_SUCCESS;  // what GetMode answers
    efi_handle handle = nullptr;
};

struct gop_mode {
    uint32_t width;
    uint32_t height;
    uint32_t pixel_format;
    efi_pixel_bitmask masks;
    uint32_t pixels_per_scan_line;
    uint64_t frame_buffer_base;
};

class graphics_devices {
public:
    explicit graphics_devices(firmware& fw) : fw_(fw) {}

    // A graphics output handle in its current mode (number 3, to see that the current one is
    // asked for); `console` adds the console-output tag to the handle.
    gop_device& add_gop(const gop_mode& m, bool console = false);
    // A UGA draw handle; `pci` adds a PCI I/O protocol (an empty one) to the handle.
    uga_device& add_uga(uint32_t width, uint32_t height, bool pci = false);

private:
    firmware& fw_;
    std::deque<gop_device> gops_;
    std::deque<uga_device> ugas_;
    std::deque<efi_pci_io_protocol> pci_tags_;
    int console_tag_ = 0;
};

}  // namespace fake

#pragma GCC visibility pop
