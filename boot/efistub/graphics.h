// Graphics discovery: the frame buffer that the firmware has set up, described in the record's
// screen_info for the kernel proper. The mode is read, never changed.
#pragma once

#include <boot/boot_params.h>

#include "efi.h"

#pragma GCC visibility push(hidden)

extern "C" {

constexpr efi_guid EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = {
    0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};
constexpr efi_guid EFI_UGA_DRAW_PROTOCOL_GUID = {
    0x982c298b, 0xf4fa, 0x41cb, {0xb8, 0x38, 0x77, 0xaa, 0x68, 0x8f, 0xb8, 0x39}};
constexpr efi_guid EFI_CONSOLE_OUT_DEVICE_GUID = {
    0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

enum efi_graphics_pixel_format : uint32_t {
    PixelRedGreenBlueReserved8BitPerColor = 0,
    PixelBlueGreenRedReserved8BitPerColor = 1,
    PixelBitMask = 2,
    PixelBltOnly = 3,
};

struct __attribute__((packed)) efi_pixel_bitmask {
    uint32_t RedMask;
    uint32_t GreenMask;
    uint32_t BlueMask;
    uint32_t ReservedMask;
};
static_assert(sizeof(efi_pixel_bitmask) == 16);

struct __attribute__((packed)) efi_graphics_output_mode_information {
    uint32_t Version;                    // 0x00
    uint32_t HorizontalResolution;       // 0x04
    uint32_t VerticalResolution;         // 0x08
    uint32_t PixelFormat;                // 0x0c
    efi_pixel_bitmask PixelInformation;  // 0x10
    uint32_t PixelsPerScanLine;          // 0x20
};
static_assert(sizeof(efi_graphics_output_mode_information) == 0x24);
static_assert(offsetof(efi_graphics_output_mode_information, HorizontalResolution) == 0x04);
static_assert(offsetof(efi_graphics_output_mode_information, VerticalResolution) == 0x08);
static_assert(offsetof(efi_graphics_output_mode_information, PixelFormat) == 0x0c);
static_assert(offsetof(efi_graphics_output_mode_information, PixelInformation) == 0x10);
static_assert(offsetof(efi_graphics_output_mode_information, PixelsPerScanLine) == 0x20);

// IA32 layout: the u64 frame-buffer base sits on its natural 8-byte boundary.
struct __attribute__((packed)) efi_graphics_output_protocol_mode {
    uint32_t MaxMode;                            // 0x00
    uint32_t Mode;                               // 0x04
    efi_graphics_output_mode_information* Info;  // 0x08
    efi_uintn SizeOfInfo;                        // 0x0c
    uint64_t FrameBufferBase;                    // 0x10
    efi_uintn FrameBufferSize;                   // 0x18
    uint32_t pad_1c;
};
static_assert(sizeof(efi_graphics_output_protocol_mode) == 0x20);
static_assert(offsetof(efi_graphics_output_protocol_mode, Mode) == 0x04);
static_assert(offsetof(efi_graphics_output_protocol_mode, FrameBufferBase) == 0x10);

struct __attribute__((packed)) efi_graphics_output_protocol {
    efi_fn QueryMode;                         // 0x00: (This, mode, out size, out info)
    efi_fn SetMode;                           // 0x04
    efi_fn Blt;                               // 0x08
    efi_graphics_output_protocol_mode* Mode;  // 0x0c
};
static_assert(sizeof(efi_graphics_output_protocol) == 0x10);
static_assert(offsetof(efi_graphics_output_protocol, QueryMode) == 0x00);
static_assert(offsetof(efi_graphics_output_protocol, Mode) == 0x0c);

struct __attribute__((packed)) efi_uga_draw_protocol {
    efi_fn GetMode;  // 0x00: (This, out width, out height, out depth, out refresh rate)
    efi_fn SetMode;  // 0x04
    efi_fn Blt;      // 0x08
};
static_assert(sizeof(efi_uga_draw_protocol) == 0x0c);

// Fills `screen` (the record's first 64 bytes) from the graphics output protocol, or failing
// that from the UGA draw protocol; all zero when neither yields a mode. Prints nothing and
// frees every handle buffer it took and every mode information QueryMode answered with.
void probe_graphics(boot::screen_info* screen);

// The graphics output step (true when a mode was recorded) and the UGA step.
bool probe_gop(boot::screen_info* screen, uint32_t list_bytes);
void probe_uga(boot::screen_info* screen);

// fb_depth, fb_line_bytes and the colour sizes and shifts for one pixel format. A format above
// PixelBitMask reads fb_width, which must be set already.
void fill_pixel_layout(boot::screen_info* screen, uint32_t pixels_per_scan_line, uint32_t red_mask,
                       uint32_t green_mask, uint32_t blue_mask, uint32_t reserved_mask,
                       uint32_t pixel_format);

}  // extern "C"

#pragma GCC visibility pop
