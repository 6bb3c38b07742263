// Graphics discovery through the graphics output protocol, with the UGA draw protocol as the
// fallback. Reads the mode the firmware has set; every handle buffer taken here, and every mode
// information that QueryMode allocated for it, is given back here.
#include "graphics.h"

#include "boot_services.h"
#include "efi_context.h"
#include "pci_rom.h"

namespace {

// Recorded as fb_pages for every mode the graphics output protocol yields.
constexpr uint16_t fb_pages_gop = 1;
// Depth recorded for any pixel format above PixelBitMask; with it, fill_pixel_layout takes line
// bytes as half of fb_width.
constexpr uint8_t blt_only_depth = 4;
// UGA reports only a size, so a fixed 32-bit pixel of four 8-bit fields is recorded.
constexpr uint8_t uga_depth = 32;

// Size and position of one colour within a pixel, as screen_info stores them.
struct colour_field {
    uint8_t bits;
    uint8_t shift;
};

// The run of set bits that starts at the lowest set bit; set bits above the first clear bit
// after that run do not count.
colour_field mask_field(uint32_t mask) {
    // Example: mask 0x0000ff00 gives shift 8 and bits 8. Mask 0x0f0f gives shift 0 and bits 4,
    // because the upper run is not counted.
    colour_field f{0, 0};
    // A zero mask has no set bit, so the first loop below would never end; it gives an absent
    // field instead.
    if (mask == 0) {
        return f;
    }
    while ((mask & 1) == 0) {
        mask >>= 1;
        ++f.shift;
    }
    while ((mask & 1) != 0) {
        mask >>= 1;
        ++f.bits;
    }
    return f;
}

void set_colours(boot::screen_info* s, colour_field red, colour_field green, colour_field blue,
                 colour_field reserved) {
    s->red_bits = red.bits;
    s->red_shift = red.shift;
    s->green_bits = green.bits;
    s->green_shift = green.shift;
    s->blue_bits = blue.bits;
    s->blue_shift = blue.shift;
    s->reserved_bits = reserved.bits;
    s->reserved_shift = reserved.shift;
}

struct gop_choice {
    efi_graphics_output_protocol* gop = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixel_format = 0;
    efi_pixel_bitmask masks{};
    uint32_t pixels_per_scan_line = 0;
    uint64_t frame_buffer_base = 0;
};

}  // namespace

void fill_pixel_layout(boot::screen_info* s, uint32_t pixels_per_scan_line, uint32_t red_mask,
                       uint32_t green_mask, uint32_t blue_mask, uint32_t reserved_mask,
                       uint32_t pixel_format) {
    // The four 8-bit fields at bit offsets 0, 8, 16 and 24. The RGB format uses them in order and
    // the BGR format swaps red and blue.
    const colour_field byte_at[4] = {{8, 0}, {8, 8}, {8, 16}, {8, 24}};
    switch (pixel_format) {
        case PixelRedGreenBlueReserved8BitPerColor:
            s->fb_depth = 32;
            s->fb_line_bytes = static_cast<uint16_t>(pixels_per_scan_line * 4);
            set_colours(s, byte_at[0], byte_at[1], byte_at[2], byte_at[3]);
            break;
        case PixelBlueGreenRedReserved8BitPerColor:
            s->fb_depth = 32;
            s->fb_line_bytes = static_cast<uint16_t>(pixels_per_scan_line * 4);
            set_colours(s, byte_at[2], byte_at[1], byte_at[0], byte_at[3]);
            break;
        case PixelBitMask: {
            const colour_field red = mask_field(red_mask);
            const colour_field green = mask_field(green_mask);
            const colour_field blue = mask_field(blue_mask);
            const colour_field reserved = mask_field(reserved_mask);
            // Example: red 0xff0000, green 0xff00, blue 0xff and reserved 0xff000000 give depth
            // 32. With 1920 pixels per scan line, that is 7680 line bytes.
            const uint32_t depth = red.bits + green.bits + blue.bits + reserved.bits;
            s->fb_depth = static_cast<uint16_t>(depth);
            s->fb_line_bytes = static_cast<uint16_t>(depth * pixels_per_scan_line / 8);
            set_colours(s, red, green, blue, reserved);
            break;
        }
        // Any format above PixelBitMask, PixelBltOnly included. Here fb_width must already be set,
        // which probe_gop does before calling.
        default:
            s->fb_depth = blt_only_depth;
            s->fb_line_bytes = static_cast<uint16_t>(s->fb_width / 2);
            set_colours(s, {0, 0}, {0, 0}, {0, 0}, {0, 0});
            break;
    }
}

bool probe_gop(boot::screen_info* s, uint32_t list_bytes) {
    efi_uintn count = 0;
    // list_bytes is the size that probe_graphics's size probe asked for.
    efi_handle* handles = handle_list(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, list_bytes, &count);
    if (handles == nullptr) {
        return false;
    }
    // Holds the first handle with a usable mode, until a handle that also drives the console
    // replaces it.
    gop_choice chosen;
    for (efi_uintn i = 0; i < count; ++i) {
        void* interface = nullptr;
        if (efi_failed(
                handle_protocol(handles[i], EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &interface))) {
            continue;
        }
        auto* gop = static_cast<efi_graphics_output_protocol*>(interface);
        void* console = nullptr;
        const bool drives_console =
            !efi_failed(handle_protocol(handles[i], EFI_CONSOLE_OUT_DEVICE_GUID, &console));
        efi_uintn info_size = 0;
        efi_graphics_output_mode_information* info = nullptr;
        // Queries the mode currently set. The firmware allocates `info`, so each path after
        // success frees it.
        if (efi_failed(efi_call(gop->QueryMode, gop, gop->Mode->Mode, &info_size, &info))) {
            continue;
        }
        // Information shorter than its record would be read past its end: such a handle gives
        // no mode. The firmware allocated the block for us all the same.
        if (info_size < sizeof(efi_graphics_output_mode_information)) {
            free_pool(info);
            continue;
        }
        gop_choice answer;
        answer.gop = gop;
        answer.width = info->HorizontalResolution;
        answer.height = info->VerticalResolution;
        answer.pixel_format = info->PixelFormat;
        answer.masks = info->PixelInformation;
        answer.pixels_per_scan_line = info->PixelsPerScanLine;
        answer.frame_buffer_base = gop->Mode->FrameBufferBase;
        // The firmware allocated the information block for us.
        free_pool(info);
        // fb_base has 32 bits: a frame buffer at or above 4 GiB cannot be described, so such
        // a handle is passed over like one that gives no mode.
        if (answer.frame_buffer_base > 0xffffffffull) {
            continue;
        }
        // Example: handle A without the console, then handle B with it. A is taken first, B
        // replaces it, and the loop stops at B.
        if (chosen.gop == nullptr || drives_console) {
            chosen = answer;
        }
        if (drives_console) {
            break;
        }
    }
    // Freed whether or not a mode was chosen, before screen_info is written.
    free_pool(handles);
    if (chosen.gop == nullptr) {
        return false;
    }
    s->video_type = boot::VIDEO_TYPE_EFI;
    s->fb_width = static_cast<uint16_t>(chosen.width);
    s->fb_height = static_cast<uint16_t>(chosen.height);
    s->fb_base = static_cast<uint32_t>(chosen.frame_buffer_base);
    s->fb_pages = fb_pages_gop;
    fill_pixel_layout(s, chosen.pixels_per_scan_line, chosen.masks.RedMask, chosen.masks.GreenMask,
                      chosen.masks.BlueMask, chosen.masks.ReservedMask, chosen.pixel_format);
    // Example: 1080 lines of 7680 bytes give an fb_size of 8294400.
    s->fb_size = static_cast<uint32_t>(s->fb_height) * s->fb_line_bytes;
    s->video_caps |= boot::VIDEO_CAPS_GOP;
    return true;
}

void probe_uga(boot::screen_info* s) {
    efi_uintn bytes = 0;
    // Only a request for a larger buffer means there are UGA handles to list; any other answer
    // leaves screen_info as it is.
    if (locate_handles(EFI_UGA_DRAW_PROTOCOL_GUID, &bytes, nullptr) != EFI_BUFFER_TOO_SMALL) {
        return;
    }
    efi_uintn count = 0;
    efi_handle* handles = handle_list(EFI_UGA_DRAW_PROTOCOL_GUID, bytes, &count);
    if (handles == nullptr) {
        return;
    }
    // Separate from width and height: a handle that answers with size 0×0 still counts as taken.
    bool taken = false;
    uint32_t width = 0;
    uint32_t height = 0;
    for (efi_uintn i = 0; i < count; ++i) {
        void* interface = nullptr;
        if (efi_failed(handle_protocol(handles[i], EFI_UGA_DRAW_PROTOCOL_GUID, &interface))) {
            continue;
        }
        auto* uga = static_cast<efi_uga_draw_protocol*>(interface);
        void* pci = nullptr;
        const bool is_pci =
            !efi_failed(handle_protocol(handles[i], EFI_PCI_IO_PROTOCOL_GUID, &pci));
        uint32_t w = 0;
        uint32_t h = 0;
        uint32_t depth = 0;
        uint32_t refresh = 0;
        if (efi_failed(efi_call(uga->GetMode, uga, &w, &h, &depth, &refresh))) {
            continue;
        }
        // The first answering handle stays unless a PCI device answers; a PCI device ends
        // the search.
        if (!taken || is_pci) {
            width = w;
            height = h;
            taken = true;
        }
        if (is_pci) {
            break;
        }
    }
    // Only a nonzero size is recorded. UGA gives no line bytes, base or buffer size, so those
    // fields stay zero.
    if (width != 0 || height != 0) {
        s->video_type = boot::VIDEO_TYPE_EFI;
        s->fb_depth = uga_depth;
        s->fb_width = static_cast<uint16_t>(width);
        s->fb_height = static_cast<uint16_t>(height);
        // Blue at bit 0, green at 8, red at 16, reserved at 24.
        set_colours(s, {8, 16}, {8, 8}, {8, 0}, {8, 24});
    }
    free_pool(handles);
}

void probe_graphics(boot::screen_info* s) {
    // The whole record is cleared first, so fields a step does not set stay zero, and a probe that
    // finds nothing leaves all of screen_info zero.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(s);
    for (uint32_t i = 0; i < sizeof(boot::screen_info); ++i) {
        bytes[i] = 0;
    }
    efi_uintn list_bytes = 0;
    const efi_status status =
        locate_handles(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &list_bytes, nullptr);
    // Success with no buffer means no handle needed listing. The function returns with screen_info
    // zero and does not try UGA.
    if (status == EFI_SUCCESS) {
        return;
    }
    // Only a request for a buffer leads to the graphics output step. If that step records no mode,
    // UGA is tried.
    if (status == EFI_BUFFER_TOO_SMALL && probe_gop(s, list_bytes)) {
        return;
    }
    probe_uga(s);
}
