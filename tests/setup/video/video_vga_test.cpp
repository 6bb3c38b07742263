// The VGA card: the adapter class it finds, and the exact BIOS calls and CRTC writes of each
// of its rows.
#include "video_fixture.h"

#include <vector>

namespace {

// count is the number of rows the probe returns, ega_info and video_type what it records in
// screen_info, rows the ids and line counts of the card's list.
struct probe_case {
    const char* name;
    adapter_kind kind;
    int cls, count;
    const char* card_name;
    uint16_t ega_info;
    uint8_t video_type;
    std::vector<std::pair<uint16_t, uint16_t>> rows;  // (id, rows); every row is 80 wide
};

class vga_probe : public video_test, public ::testing::WithParamInterface<probe_case> {};

TEST_P(vga_probe, adapter_class_names_and_lists) {
    const probe_case& c = GetParam();
    vm().kind = c.kind;
    power_on();
    // The return value is the row count: 1 for CGA/MDA/HGC, 2 for EGA, 7 for VGA.
    EXPECT_EQ(vga_card_probe(), c.count);
    EXPECT_EQ(adapter_class, c.cls);
    EXPECT_STREQ(video_cards[0].name, c.card_name);
    EXPECT_EQ(setup_record.screen.ega_info, c.ega_info);
    EXPECT_EQ(setup_record.screen.video_type, c.video_type);
    // The VGA list has no 0f04: f00 to f03, then f05 to f07.
    for (size_t i = 0; i < c.rows.size(); ++i) {
        EXPECT_EQ(video_cards[0].modes[i].id, c.rows[i].first) << i;
        EXPECT_EQ(video_cards[0].modes[i].columns, 80) << i;
        EXPECT_EQ(video_cards[0].modes[i].rows, c.rows[i].second) << i;
        EXPECT_EQ(video_cards[0].modes[i].depth, 0) << i;
    }
    // Every adapter gets AX 1200h with BX 0010h; only EGA and VGA are also asked AX 1A00h.
    const std::vector<video_call> expected_cga = {{0x1200, 0x0010, 0, 0}};
    const std::vector<video_call> expected_more = {{0x1200, 0x0010, 0, 0}, {0x1a00, 0, 0, 0}};
    EXPECT_EQ(video_calls(), c.kind == adapter_kind::cga ? expected_cga : expected_more);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    vga_card_probe, vga_probe,
    ::testing::Values(
        probe_case{"cga_mda_hgc", adapter_kind::cga, 0, 1, "CGA/MDA/HGC", 0x0010, 0, {{0x0f00, 25}}},
        probe_case{"ega", adapter_kind::ega, 1, 2, "EGA", 0x0003, 0, {{0x0f00, 25}, {0x0f01, 43}}},
        probe_case{"vga", adapter_kind::vga, 2, 7, "VGA", 0x0003, 1,
                   {{0x0f00, 25}, {0x0f01, 50}, {0x0f02, 43}, {0x0f03, 28}, {0x0f05, 30},
                    {0x0f06, 34}, {0x0f07, 60}}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

const std::vector<video_call> font_8x8 = {
    {0x1112, 0x00, 0, 0}, {0x1200, 0x20, 0, 0}, {0x1201, 0x34, 0, 0}, {0x0100, 0x34, 0x0607, 0}};
// The 8x14 font differs from the 8x8: AX 1111h, no AX 1200h call, and cursor shape 0x0b0c after AX
// 0100h.
const std::vector<video_call> font_8x14 = {
    {0x1111, 0x00, 0, 0}, {0x1201, 0x34, 0, 0}, {0x0100, 0x34, 0x0b0c, 0}};
// CRTC register and value pairs written for the 480-line rows, in order.
const std::vector<std::pair<uint8_t, uint8_t>> lines_480 = {
    {0x11, 0x0c}, {0x06, 0x0b}, {0x07, 0x3e}, {0x10, 0xea},
    {0x12, 0xdf}, {0x15, 0xe7}, {0x16, 0x04}};

// Appends b to a copy of a; this form takes braced lists of video_call, the template the CRTC pair
// lists.
std::vector<video_call> join(std::vector<video_call> a, const std::vector<video_call>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

template <typename T>
std::vector<T> join(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct set_case {
    const char* name;
    uint8_t current;  // BIOS mode before the set
    uint16_t id, cols, rows;
    std::vector<video_call> calls;                  // after AH=0Fh
    std::vector<std::pair<uint8_t, uint8_t>> crtc;  // CRTC writes in order
    bool misc_written;                              // 3C2 = (3CC & 0x0d) | 0xe2
};

class vga_set : public video_test, public ::testing::WithParamInterface<set_case> {};

TEST_P(vga_set, bios_calls_and_crtc_writes) {
    const set_case& c = GetParam();
    power_on(c.current);
    // 0x67 makes the expected write (0x67 & 0x0d) | 0xe2 = 0x05 | 0xe2 = 0xe7.
    vm().misc_output = 0x67;
    video_mode_entry r = row(c.id, c.cols, c.rows);
    model().bios_log.clear();
    // Both logs are cleared after power_on so only the set's calls and port accesses remain.
    model().io.clear();
    EXPECT_EQ(vga_card_set_mode(&r), 0);
    // Each set starts with AH=0Fh, reading the current mode.
    EXPECT_EQ(video_calls(), join({{0x0f00, 0, 0, 0}}, c.calls));
    // f05 and f07 end with the vertical end of 480 lines and f06 with that of 476, as the next
    // test traces.
    EXPECT_EQ(crtc_writes(), c.crtc);
    std::vector<std::pair<uint16_t, uint8_t>> misc;
    for (const auto& w : model().port_writes())
        if (w.first == 0x3c2) misc.push_back(w);
    EXPECT_EQ(misc.size(), c.misc_written ? 1u : 0u);
    if (c.misc_written) EXPECT_EQ(misc[0].second, (0x67 & 0x0d) | 0xe2);
    EXPECT_EQ(mode_cols, c.cols);
    EXPECT_EQ(mode_rows, c.rows);
    // Each VGA row here leaves its size in mode_cols and mode_rows and raises restore_wanted.
    EXPECT_EQ(restore_wanted, 1);
}

// Rows that leave the CRTC alone.
const std::vector<std::pair<uint8_t, uint8_t>> no_crtc;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    vga_card_set_mode, vga_set,
    ::testing::Values(
        set_case{"f00_colour", 3, 0x0f00, 80, 25, {{0x0003, 0, 0, 0}}, no_crtc, false},
        set_case{"f00_mono_sets_mode_7", 7, 0x0f00, 80, 25, {{0x0007, 0, 0, 0}}, no_crtc, false},
        set_case{"f00_from_a_graphics_mode", 0x12, 0x0f00, 80, 25, {{0x0003, 0, 0, 0}}, no_crtc, false},
        set_case{"f01", 3, 0x0f01, 80, 50, join({{0x0003, 0, 0, 0}}, font_8x8), no_crtc, false},
        set_case{"f02_ends_in_mode_3_from_mono", 7, 0x0f02, 80, 43,
                 join({{0x0007, 0, 0, 0}, {0x1201, 0x30, 0, 0}, {0x0003, 0, 0, 0}}, font_8x8), no_crtc,
                 false},
        set_case{"f03", 3, 0x0f03, 80, 28, join({{0x0003, 0, 0, 0}}, font_8x14), no_crtc, false},
        set_case{"f05", 3, 0x0f05, 80, 30, {{0x0003, 0, 0, 0}},
                 join(lines_480, {{0x07, 0x3e}, {0x12, 0xdf}}), true},
        set_case{"f06", 3, 0x0f06, 80, 34, join({{0x0003, 0, 0, 0}}, font_8x14),
                 join(lines_480, {{0x07, 0x3e}, {0x12, 0xdb}}), true},
        set_case{"f07", 3, 0x0f07, 80, 60, join({{0x0003, 0, 0, 0}}, font_8x8),
                 join(lines_480, {{0x07, 0x3e}, {0x12, 0xdf}}), true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(video_test, vertical_end_carries_bits_8_and_9_into_the_overflow_register) {
    vm().misc_output = 0x66;  // monochrome: the CRTC at 0x3b4
    // Register 0x12 takes the low byte of lines - 1 and register 0x07 its bit 8 as 0x02 and bit 9
    // as 0x40, the rest reading 0x3c here: 600 gives 599 = 0x257, so 0x12 = 0x57 and 0x07 = 0x3c |
    // 0x40 = 0x7c; 1024 gives 0x3ff, so 0xff and 0x7e.
    for (auto [lines, reg07, reg12] :
         std::vector<std::tuple<int, uint8_t, uint8_t>>{{480, 0x3e, 0xdf},
                                                        {476, 0x3e, 0xdb},
                                                        {256, 0x3c, 0xff},
                                                        {600, 0x7c, 0x57},
                                                        {1024, 0x7e, 0xff}}) {
        model().io.clear();
        vga_vertical_end(lines);
        const std::vector<std::pair<uint8_t, uint8_t>> expected = {{0x07, reg07}, {0x12, reg12}};
        EXPECT_EQ(crtc_writes(), expected) << lines;
        for (const auto& w : model().port_writes())
            EXPECT_TRUE(w.first == 0x3b4 || w.first == 0x3b5);
    }
}

TEST_F(video_test, crtc_port_follows_the_miscellaneous_output_register) {
    vm().misc_output = 0x01;
    // Bit 0 of the miscellaneous output picks the CRTC: set gives 0x3d4, clear gives 0x3b4.
    EXPECT_EQ(vga_crtc_port(), 0x3d4);
    vm().misc_output = 0xfe;
    EXPECT_EQ(vga_crtc_port(), 0x3b4);
    // The register is read at 0x3cc; the last logged access is that read, returning 0xfe.
    EXPECT_EQ(model().io.back(), (port_access{false, 0x3cc, 0xfe}));
}

}  // namespace
