// Graphics discovery on the fake firmware's graphics output and UGA draw handles.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "fake_firmware.h"
#include "fake_graphics.h"
#include "graphics.h"

namespace {

// The screen_info fields the probe writes, as one comparable row.
struct screen {
    uint8_t video_type;
    uint16_t fb_width, fb_height, fb_depth;
    uint32_t fb_base, fb_size;
    uint16_t fb_line_bytes;
    uint8_t red_bits, red_shift, green_bits, green_shift, blue_bits, blue_shift, reserved_bits,
        reserved_shift;
    uint16_t fb_pages;
    uint32_t video_caps;
    // Compares every field. With row_of and operator<<, one EXPECT_EQ checks a whole probe result
    // and prints both rows on a mismatch.
    bool operator==(const screen&) const = default;
};

// Braced initialisation fills the fields in declaration order, so this list must follow the
// struct.
screen row_of(const boot::screen_info& s) {
    return {s.video_type,  s.fb_width,      s.fb_height,  s.fb_depth,      s.fb_base,
            s.fb_size,     s.fb_line_bytes, s.red_bits,   s.red_shift,     s.green_bits,
            s.green_shift, s.blue_bits,     s.blue_shift, s.reserved_bits, s.reserved_shift,
            s.fb_pages,    s.video_caps};
}

// Unary + prints the uint8_t fields as numbers rather than characters.
std::ostream& operator<<(std::ostream& os, const screen& s) {
    return os << "type " << +s.video_type << " " << s.fb_width << "x" << s.fb_height << "x"
              << s.fb_depth << " base " << std::hex << s.fb_base << " size " << s.fb_size
              << std::dec << " line " << s.fb_line_bytes << " rgbx " << +s.red_bits << "@"
              << +s.red_shift << " " << +s.green_bits << "@" << +s.green_shift << " "
              << +s.blue_bits << "@" << +s.blue_shift << " " << +s.reserved_bits << "@"
              << +s.reserved_shift << " pages " << s.fb_pages << " caps " << s.video_caps;
}

constexpr efi_pixel_bitmask no_masks{0, 0, 0, 0};
// Read, as screen_a below shows, as width, height, pixel format, masks, pixels per scan line and
// frame-buffer base. The 1056 pixels per line exceed the 1024-pixel width.
const fake::gop_mode mode_a{1024,     768,  PixelBlueGreenRedReserved8BitPerColor,
                            no_masks, 1056, 0x80000000};
const fake::gop_mode mode_b{800,      600, PixelRedGreenBlueReserved8BitPerColor,
                            no_masks, 800, 0xc0000000};
// Size is height × pixels per line × 4, 768 × 1056 × 4 = 3,244,032, and the line is 4224 bytes.
// Blue-green-red order puts red at shift 16 and blue at 0. The last two values are fb_pages and
// video_caps.
const screen screen_a{0x70, 1024, 768, 32, 0x80000000, 768 * 1056 * 4, 1056 * 4, 8, 16, 8, 8, 8,
                      0,    8,    24,  1,  1};
// Red-green-blue order puts red at shift 0 and blue at 16; 600 × 800 × 4 = 1,920,000 bytes.
const screen screen_b{0x70, 800, 600, 32, 0xc0000000, 600 * 800 * 4, 800 * 4, 8, 0, 8, 8, 8,
                      16,   8,   24,  1,  1};
// A UGA row carries only width and height, at depth 32 with the blue-green-red fields. Base, size,
// line length, pages and capability are all 0.
const screen uga_screen(uint16_t w, uint16_t h) {
    return {0x70, w, h, 32, 0, 0, 0, 8, 16, 8, 8, 8, 0, 8, 24, 0, 0};
}
const screen nothing{};

struct probe_case {
    const char* name;
    std::function<void(fake::firmware&, fake::graphics_devices&)> setup;
    screen expected;
    // Expected number of UGA GetMode calls, showing how far the UGA search went.
    unsigned uga_get_mode_calls;
};

TEST(probe_graphics, records_the_mode_of_the_handle_it_chooses) {
    // clang-format off
    const probe_case cases[] = {
        {"no graphics handles at all", [](auto&, auto&) {}, nothing, 0},
        {"second handle drives the console",
         [](auto&, auto& g) {
             g.add_gop(mode_a);
             // The true flag marks the handle that drives the console, which is chosen over the
             // earlier mode_a.
             g.add_gop(mode_b, true);
         },
         screen_b, 0},
        {"console handle met first ends the search",
         [](auto&, auto& g) {
             g.add_gop(mode_b, true);
             g.add_gop(mode_a, true);
         },
         screen_b, 0},
        {"neither drives the console: the first, frame buffer included",
         [](auto&, auto& g) {
             // With no console handle, the first handle's mode is recorded, base and size
             // included.
             g.add_gop(mode_a);
             g.add_gop(mode_b);
         },
         screen_a, 0},
        {"console handle whose QueryMode fails is passed over",
         [](auto&, auto& g) {
             g.add_gop(mode_a);
             g.add_gop(mode_b, true).query_status = EFI_DEVICE_ERROR;
         },
         screen_a, 0},
        {"a frame buffer above 4 GiB cannot be described",
         [](auto&, auto& g) {
             g.add_gop(mode_a);
             fake::gop_mode high = mode_b;
             // fb_base is 32 bits wide, so a base of 0x100000000 rules this handle out.
             high.frame_buffer_base = 0x100000000ull;
             g.add_gop(high, true);
         },
         screen_a, 0},
        {"console handle with mode information shorter than its record is passed over",
         [](auto&, auto& g) {
             g.add_gop(mode_a);
             g.add_gop(mode_b, true).info_bytes = sizeof(efi_graphics_output_mode_information) - 4;
         },
         screen_a, 0},
        {"mode information of no bytes gives no mode: UGA",
         [](auto&, auto& g) {
             // A zero-byte mode block leaves no usable mode, so the UGA path runs and calls
             // GetMode once.
             g.add_gop(mode_a).info_bytes = 0;
             g.add_uga(640, 480);
         },
         uga_screen(640, 480), 1},
        {"mode information longer than its record is read",
         [](auto&, auto& g) {
             g.add_gop(mode_a);
             g.add_gop(mode_b, true).info_bytes = sizeof(efi_graphics_output_mode_information) + 8;
         },
         screen_b, 0},
        {"a graphics output mode keeps UGA from being asked",
         [](auto&, auto& g) {
             // The UGA device is present, but a graphics output mode is found, so GetMode is never
             // called.
             g.add_uga(640, 480, true);
             g.add_gop(mode_b);
         },
         screen_b, 0},
        {"graphics size query answering success ends the probe",
         [](auto& fw, auto& g) {
             g.add_uga(640, 480, true);
             // The first LocateHandle is the size query; answering success ends the probe with
             // nothing recorded, and UGA is not asked.
             fw.fail("LocateHandle", 1, EFI_SUCCESS);
         },
         nothing, 0},
        {"no graphics output mode: UGA",
         [](auto&, auto& g) {
             g.add_gop(mode_a).query_status = EFI_UNSUPPORTED;
             g.add_uga(640, 480);
         },
         uga_screen(640, 480), 1},
        {"graphics handle buffer not allocated: UGA",
         [](auto& fw, auto& g) {
             g.add_gop(mode_a);
             g.add_uga(640, 480);
             fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
         },
         uga_screen(640, 480), 1},
        {"graphics handle listing fails: UGA",
         [](auto& fw, auto& g) {
             g.add_gop(mode_a);
             g.add_uga(640, 480);
             // The second LocateHandle, the listing after the size query, fails.
             fw.fail("LocateHandle", 2, EFI_DEVICE_ERROR);
         },
         uga_screen(640, 480), 1},
        {"UGA: the PCI device after a plain one wins",
         [](auto&, auto& g) {
             // On UGA the true flag marks a PCI device. 1280 × 1024 is the first PCI device and
             // the search stops there, so 320 × 200 is never asked: 2 GetMode calls.
             g.add_uga(640, 480);
             g.add_uga(1280, 1024, true);
             g.add_uga(320, 200, true);
         },
         uga_screen(1280, 1024), 2},
        {"UGA: without a PCI device the first answering one stays",
         [](auto&, auto& g) {
             // The first GetMode fails and 800 × 600 is the first to answer. All three are still
             // asked while the search looks for a PCI device.
             g.add_uga(640, 480).mode_status = EFI_DEVICE_ERROR;
             g.add_uga(800, 600);
             g.add_uga(1024, 768);
         },
         uga_screen(800, 600), 3},
        {"UGA: depth is always 32",
         [](auto&, auto& g) { g.add_uga(640, 480, true).depth = 16; }, uga_screen(640, 480),
         1},
        {"UGA: a first handle of 0 x 0 and no PCI device records nothing",
         [](auto&, auto& g) {
             // A first answer of 0 × 0 is kept like any other, and keeping it records nothing;
             // with no PCI device both handles are asked.
             g.add_uga(0, 0);
             g.add_uga(800, 600);
         },
         nothing, 2},
        {"listings that answer more bytes than the buffer holds are failed listings",
         [](auto& fw, auto& g) {
             g.add_gop(mode_a);
             g.add_uga(640, 480);
             // Each listing claims 8 bytes more than its buffer holds, so both listings fail and
             // GetMode is never reached.
             fw.locate_overstates = 8;
         },
         nothing, 0},
        {"UGA: handle listing fails",
         [](auto& fw, auto& g) {
             g.add_uga(640, 480);
             fw.fail("LocateHandle", 3, EFI_DEVICE_ERROR);
         },
         nothing, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::firmware fw;
        ASSERT_TRUE(bind_efi_context(&fw.context));
        fake::graphics_devices devices(fw);
        c.setup(fw, devices);
        boot::boot_params record;
        std::memset(&record, 0x5a, sizeof record);  // what a hand-over loader may leave there
        probe_graphics(&record.screen);
        EXPECT_EQ(row_of(record.screen), c.expected);
        // When nothing is recorded, every byte of screen_info must be 0, including padding and
        // fields outside the row.
        if (c.expected == nothing) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(&record.screen);
            EXPECT_EQ(std::count(bytes, bytes + sizeof record.screen, 0),
                      static_cast<long>(sizeof record.screen));
        }
        // Nothing beyond screen_info is touched.
        const auto* rest = reinterpret_cast<const uint8_t*>(&record) + sizeof record.screen;
        EXPECT_EQ(std::count(rest, rest + sizeof record - sizeof record.screen, 0x5a),
                  static_cast<long>(sizeof record - sizeof record.screen));
        EXPECT_EQ(fw.count("GetMode"), c.uga_get_mode_calls);
        // An empty pool shows every handle buffer was freed.
        EXPECT_TRUE(fw.pool.empty());
        EXPECT_TRUE(fw.callee_blocks.empty());  // every mode information given back
        EXPECT_TRUE(fw.console().empty());
        EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();
    }
}

// Called with 1000 pixels per line. For the mask format, depth is the sum of the four fields' bit
// counts, 5 + 6 + 5 + 0 = 16, giving a line of 1000 × 16 / 8 = 2000 bytes. For the mask 0x0f0f
// only the lower run counts: 4 bits at shift 0, depth 4, 500 bytes.
TEST(fill_pixel_layout, gives_depth_line_length_and_colour_fields_by_pixel_format) {
    const struct {
        const char* name;
        uint32_t format;
        efi_pixel_bitmask masks;
        uint16_t depth, line_bytes;
        uint8_t fields[8];  // red, green, blue, reserved: bits and shift each
    } cases[] = {
        {"RGBX", 0, no_masks, 32, 1000 * 4, {8, 0, 8, 8, 8, 16, 8, 24}},
        {"BGRX", 1, no_masks, 32, 1000 * 4, {8, 16, 8, 8, 8, 0, 8, 24}},
        {"masks of 8-bit colours",
         2,
         {0xff0000, 0xff00, 0xff, 0xff000000},
         32,
         1000 * 4,
         {8, 16, 8, 8, 8, 0, 8, 24}},
        {"masks of 5-6-5", 2, {0xf800, 0x07e0, 0x001f, 0}, 16, 1000 * 2, {5, 11, 6, 5, 5, 0, 0, 0}},
        {"two runs: only the lower counts",
         2,
         {0x0f0f, 0, 0, 0},
         4,
         1000 / 2,
         {4, 0, 0, 0, 0, 0, 0, 0}},
        {"odd depth truncates the line length",
         2,
         {0x7, 0, 0, 0},
         3,
         1000 * 3 / 8,
         {3, 0, 0, 0, 0, 0, 0, 0}},
        {"blt only", 3, {0xff, 0xff, 0xff, 0xff}, 4, 799 / 2, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"unknown format", 9, no_masks, 4, 799 / 2, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boot::screen_info s{};
        // Blt-only and unknown formats ignore the masks and get depth 4, with the line taken from
        // fb_width (799 / 2 = 399), not from the 1000 pixels per line.
        s.fb_width = 799;
        fill_pixel_layout(&s, 1000, c.masks.RedMask, c.masks.GreenMask, c.masks.BlueMask,
                          c.masks.ReservedMask, c.format);
        EXPECT_EQ(s.fb_depth, c.depth);
        EXPECT_EQ(s.fb_line_bytes, c.line_bytes);
        const uint8_t got[8] = {s.red_bits,  s.red_shift,  s.green_bits,    s.green_shift,
                                s.blue_bits, s.blue_shift, s.reserved_bits, s.reserved_shift};
        EXPECT_EQ(std::memcmp(got, c.fields, 8), 0);
    }
}

// The line is 801 / 2 = 400 bytes after truncation, and the size is 600 × 400 = 240,000. Base,
// pages and capability are still recorded, with every colour field 0.
TEST(probe_graphics, blt_only_mode_still_records_base_pages_and_capability) {
    fake::firmware fw;
    ASSERT_TRUE(bind_efi_context(&fw.context));
    fake::graphics_devices devices(fw);
    devices.add_gop({801, 600, PixelBltOnly, no_masks, 832, 0x90000000});
    boot::screen_info s{};
    probe_graphics(&s);
    EXPECT_EQ(row_of(s), (screen{0x70, 801, 600, 4, 0x90000000, 600 * 400, 400, 0, 0, 0, 0, 0, 0, 0,
                                 0, 1, 1}));
}

}  // namespace
