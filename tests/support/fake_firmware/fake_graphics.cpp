/*
 * Fakes graphics devices on the current firmware. add_gop and add_uga build a device in a deque,
 * point its protocol at a service below, take a new handle and install the protocols on it. The
 * stub calls these services with the protocol's address as self, and because proto is each
 * device's first member, the services cast self straight back to the device.
 */
#include "fake_graphics.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pci_rom.h"

namespace fake {

namespace {

// Each GOP reports this as its current mode, and MaxMode is one above it, so this is also the
// highest mode.
constexpr uint32_t current_mode_number = 3;

efi_status query_mode(void* self, uint32_t mode, efi_uintn* size,
                      efi_graphics_output_mode_information** info) {
    efi_status injected;
    if (FAKE_ENTER("QueryMode", &injected)) return injected;
    auto* dev = static_cast<gop_device*>(self);
    // Checked after FAKE_ENTER, so a per-device failure still counts as a QueryMode call.
    if (dev->query_status != EFI_SUCCESS) return dev->query_status;
    if (mode != dev->mode.Mode) {
        firmware::current().error("QueryMode for a mode other than the current one");
        return EFI_INVALID_PARAMETER;
    }
    // The buffer is at least the full record so the memcpy fits, but callee_block copies only
    // info_bytes of it. With info_bytes 16 larger than the record, the caller gets 16 trailing
    // zeros. With it smaller, the block is cut short and reading the whole record runs into the
    // inaccessible page.
    std::vector<uint8_t> bytes(std::max<size_t>(dev->info_bytes, sizeof dev->info), 0);
    std::memcpy(bytes.data(), &dev->info, sizeof dev->info);
    *size = dev->info_bytes;
    *info = static_cast<efi_graphics_output_mode_information*>(
        firmware::current().callee_block(bytes.data(), dev->info_bytes));
    return EFI_SUCCESS;
}

efi_status get_mode(void* self, uint32_t* width, uint32_t* height, uint32_t* depth,
                    uint32_t* refresh) {
    efi_status injected;
    if (FAKE_ENTER("GetMode", &injected)) return injected;
    auto* dev = static_cast<uga_device*>(self);
    if (dev->mode_status != EFI_SUCCESS) return dev->mode_status;
    *width = dev->width;
    *height = dev->height;
    *depth = dev->depth;
    *refresh = dev->refresh;
    return EFI_SUCCESS;
}

}  // namespace

gop_device& graphics_devices::add_gop(const gop_mode& m, bool console) {
    // A deque keeps earlier devices in place, so the Mode and Info pointers set below stay valid
    // as more devices are added.
    gop_device& dev = gops_.emplace_back();
    dev.proto.QueryMode = addr(&query_mode);
    dev.proto.Mode = &dev.mode;
    dev.mode.MaxMode = current_mode_number + 1;
    dev.mode.Mode = current_mode_number;
    dev.mode.Info = &dev.info;
    // Stays at the record's size whatever info_bytes says.
    dev.mode.SizeOfInfo = sizeof dev.info;
    dev.mode.FrameBufferBase = m.frame_buffer_base;
    dev.info.HorizontalResolution = m.width;
    dev.info.VerticalResolution = m.height;
    dev.info.PixelFormat = m.pixel_format;
    dev.info.PixelInformation = m.masks;
    dev.info.PixelsPerScanLine = m.pixels_per_scan_line;
    dev.handle = fw_.new_handle();
    fw_.install(dev.handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &dev.proto);
    if (console) {
        // Each console handle gets the same console_tag_ address as its interface.
        fw_.install(dev.handle, EFI_CONSOLE_OUT_DEVICE_GUID, &console_tag_);
    }
    return dev;
}

uga_device& graphics_devices::add_uga(uint32_t width, uint32_t height, bool pci) {
    uga_device& dev = ugas_.emplace_back();
    dev.proto.GetMode = addr(&get_mode);
    dev.width = width;
    dev.height = height;
    dev.handle = fw_.new_handle();
    fw_.install(dev.handle, EFI_UGA_DRAW_PROTOCOL_GUID, &dev.proto);
    if (pci) {
        // Value-initialised, so this PCI I/O protocol has every function slot zero.
        fw_.install(dev.handle, EFI_PCI_IO_PROTOCOL_GUID, &pci_tags_.emplace_back());
    }
    return dev;
}

}  // namespace fake
