// video_set_mode: how each kind of number finds its card and row, on a VGA with two VBE text
// modes listed after the VGA card's seven rows.
#include "video_fixture.h"

namespace {

// set_ax and set_bx read 0, 0 when video_set_mode made no mode-setting call at all.
struct resolve_case {
    const char* name;
    uint16_t number;
    int result;
    int cols, rows;           // mode_cols and mode_rows afterwards
    uint16_t set_ax, set_bx;  // the last mode-setting INT 10h call; 0, 0: none
};

// The VBE list has 0x109, 0x10a and 0x110. 0x110 is graphics (attributes 0x1b), so the VESA card
// keeps two rows. 0x010 is a text mode outside the list and can only be reached as an extra id.
class resolve : public video_test, public ::testing::WithParamInterface<resolve_case> {
protected:
    void SetUp() override {
        video_test::SetUp();
        power_on();
        vm().vbe_version = 0x0200;
        vm().vbe_list = {0x109, 0x10a, 0x110};
        vm().vbe_modes = {{0x109, {0x0f, 132, 43}},
                          {0x10a, {0x0f, 132, 25}},
                          {0x110, {0x1b, 640, 480}},  // graphics: not listed
                          {0x010, {0x07, 40, 25}}};   // text, but not in the list
        video_state_save();
        video_probe_cards(0);
        // Both logs are cleared after the probe, so last_mode_set and the port checks see only the
        // calls made by video_set_mode.
        model().bios_log.clear();
        model().io.clear();
    }
};

// The last call that sets a mode: AH=00h or AX=4F02h.
std::pair<uint16_t, uint16_t> last_mode_set() {
    std::pair<uint16_t, uint16_t> last{0, 0};
    for (const video_call& c : video_calls())
        if ((c.ax >> 8) == 0 || c.ax == 0x4f02) last = {c.ax, c.bx};
    return last;
}

TEST_P(resolve, number_selects_its_row) {
    const resolve_case& c = GetParam();
    // Positions therefore run 0-6 over the VGA rows and 7-8 over the VESA rows.
    ASSERT_EQ(video_cards[0].mode_count, 7);
    ASSERT_EQ(video_cards[1].mode_count, 2);
    EXPECT_EQ(video_set_mode(c.number), c.result);
    EXPECT_EQ(mode_cols, c.cols);
    EXPECT_EQ(mode_rows, c.rows);
    EXPECT_EQ(last_mode_set(), std::make_pair(c.set_ax, c.set_bx));
}

// Positions count the rows in order, so 0x0007 is 0x109 (132x43) and 0x0009 is past the end. A
// size number is (rows << 8) + columns: 0x3250 is 50 rows of 80 columns, and the first matching
// row wins. A VESA id minus 0x0200 gives BX, so 0x030a sets 0x10a and 0x0210 sets 0x010. A BIOS
// extra id sets AH=00h with its low byte, so 0x0150 gives AX 0x0050. The 0x8000 flag keeps an id's
// row but makes 0x0f04 undefined.
INSTANTIATE_TEST_SUITE_P(
    video_set_mode, resolve,
    ::testing::Values(resolve_case{"normal_is_row_f00", 0xffff, 0, 80, 25, 0x0003, 0},
                      resolve_case{"extended_is_row_f01", 0xfffe, 0, 80, 50, 0x0003, 0},
                      resolve_case{"current_sets_nothing", 0x0f04, 0, 0, 0, 0, 0},
                      resolve_case{"current_with_recalc_flag_is_undefined", 0x8f04, -1, 0, 0, 0, 0},
                      resolve_case{"ask_is_undefined_here", 0xfffd, -1, 0, 0, 0, 0},
                      resolve_case{"vga_id", 0x0f03, 0, 80, 28, 0x0003, 0},
                      resolve_case{"vga_id_last_row", 0x0f07, 0, 80, 60, 0x0003, 0},
                      resolve_case{"size_80x50_is_first_such_row", 0x3250, 0, 80, 50, 0x0003, 0},
                      resolve_case{"size_80x43_is_f02", 0x2b50, 0, 80, 43, 0x0003, 0},
                      resolve_case{"position_3_is_fourth_row", 0x0003, 0, 80, 28, 0x0003, 0},
                      resolve_case{"position_0_is_first_row", 0x0000, 0, 80, 25, 0x0003, 0},
                      resolve_case{"position_7_is_first_vesa_row", 0x0007, 0, 132, 43, 0x4f02,
                                   0x109},
                      resolve_case{"position_past_the_list", 0x0009, -1, 0, 0, 0, 0},
                      resolve_case{"vesa_id", 0x030a, 0, 132, 25, 0x4f02, 0x10a},
                      resolve_case{"vesa_size", (25 << 8) + 132, 0, 132, 25, 0x4f02, 0x10a},
                      resolve_case{"vesa_extra_id_without_row", 0x0210, 0, 0, 0, 0x4f02, 0x010},
                      resolve_case{"vesa_extra_id_graphics_refused", 0x0310, -1, 0, 0, 0, 0},
                      resolve_case{"vesa_extra_id_unknown_refused", 0x0211, -1, 0, 0, 0, 0},
                      resolve_case{"bios_extra_id", 0x0103, 0, 0, 0, 0x0003, 0},
                      resolve_case{"bios_mode_that_does_not_take", 0x0150, -1, 0, 0, 0x0050, 0},
                      resolve_case{"above_the_bios_range", 0x0180, -1, 0, 0, 0, 0},
                      resolve_case{"above_the_vesa_range", 0x0400, -1, 0, 0, 0, 0},
                      resolve_case{"recalc_flag_on_an_id", 0x8f03, 0, 80, 28, 0x0003, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The row 0x10b has 0 columns and takes no position. Position 7 is therefore 0x109 and position 8
// is 0x10a (132x25), while the id 0x030b still selects 0x10b's 60 rows.
TEST_F(video_test, rows_without_a_size_are_no_menu_positions) {
    power_on();
    vm().vbe_version = 0x0200;
    vm().vbe_list = {0x109, 0x10b, 0x10a};
    vm().vbe_modes = {{0x109, {0x0f, 132, 43}}, {0x10b, {0x0f, 0, 60}}, {0x10a, {0x0f, 132, 25}}};
    video_probe_cards(0);
    ASSERT_EQ(video_cards[1].mode_count, 3);

    EXPECT_EQ(video_set_mode(0x0008), 0) << "position 8 skips the row of size 0x60";
    EXPECT_EQ(mode_rows, 25);
    EXPECT_EQ(video_set_mode(0x030b), 0) << "the row is still selected by its id";
    EXPECT_EQ(mode_rows, 60);
}

// Computed in full, the size is 0x10050; cut to 16 bits it would become 0x0050 and wrongly match
// this number. With 7 + 1 rows, 0x50 is past every position.
TEST_F(video_test, a_size_number_is_not_cut_to_16_bits) {
    power_on();
    vm().vbe_version = 0x0200;
    vm().vbe_list = {0x109};
    vm().vbe_modes = {{0x109, {0x0f, 0x50, 0x100}}};  // (0x100 << 8) + 0x50 = 0x10050
    video_probe_cards(0);
    ASSERT_EQ(video_cards[1].mode_count, 1);
    EXPECT_EQ(video_set_mode(0x0050), -1) << "0x50 is neither a position, an id nor this size";
    // No mode was tried, so nothing asks for the saved screen to be put back.
    EXPECT_EQ(restore_wanted, 0);
}

TEST_F(video_test, a_card_refusal_comes_back_unchanged) {
    power_on();
    vm().vbe_version = 0x0200;
    vm().vbe_list = {0x109};
    vm().vbe_modes = {{0x109, {0x0f, 132, 43}}};
    vm().vbe_refused = {0x109};
    video_probe_cards(0);
    EXPECT_EQ(video_set_mode(0x0309), -1);
    EXPECT_EQ(restore_wanted, 0) << "a refused VBE mode changes nothing";
    EXPECT_EQ(mode_cols, 0);
}

// Bit 0x8000: after the set, the vertical display end becomes rows x character height - 1.
struct recalc_case {
    const char* name;
    uint16_t number;
    uint8_t misc_output;
    // reg11 is CRTC index 0x11, whose bit 7 write-protects the low registers; reg07 is the
    // overflow register. end_low is the expected value of index 0x12.
    uint8_t reg11, reg07;  // before
    uint8_t end_low, reg07_after;
};

class recalc : public video_test, public ::testing::WithParamInterface<recalc_case> {};

TEST_P(recalc, vertical_display_end_is_recomputed) {
    const recalc_case& c = GetParam();
    power_on();
    video_probe_cards(0);
    vm().misc_output = c.misc_output;
    vm().crtc[0x11] = c.reg11;
    vm().crtc[0x07] = c.reg07;
    model().io.clear();
    ASSERT_EQ(video_set_mode(c.number), 0);
    // Bit 0 of the miscellaneous output register picks the colour CRTC at 0x3d4, or else the mono
    // one at 0x3b4.
    const uint16_t port = c.misc_output & 1 ? 0x3d4 : 0x3b4;
    EXPECT_EQ(vm().crtc[0x11], c.reg11 & 0x7f) << "write protection off and left off";
    EXPECT_EQ(vm().crtc[0x12], c.end_low);
    EXPECT_EQ(vm().crtc[0x07], c.reg07_after);
    bool used_port = false;
    for (const port_access& a : model().io) used_port |= a.write && a.port == port;
    EXPECT_TRUE(used_port);
}

// For f01 the end is 50 x 8 - 1 = 399 = 0x18f. Index 0x12 gets 0x8f and bit 8 sets overflow bit 1.
// Bit 6, which is bit 9 of the end, clears because 399 < 512, so 0xff becomes 0xbf and 0x40
// becomes 0x02. For f07 the end is 60 x 8 - 1 = 479 = 0x1df, giving a low byte of 0xdf.
INSTANTIATE_TEST_SUITE_P(
    video_set_mode, recalc,
    ::testing::Values(
        // 80x50 with the 8x8 font: 399 = 0x18f, bit 8 into bit 1 of the overflow register.
        recalc_case{"f01_colour", 0x8f01, 0x67, 0x8e, 0xff, 0x8f, 0xbf},
        recalc_case{"f01_mono_port", 0x8f01, 0x66, 0x8e, 0x00, 0x8f, 0x02},
        // 80x25 at 16 lines: 399 again; the other overflow bits stay.
        recalc_case{"f00", 0x8f00, 0x67, 0x0e, 0x40, 0x8f, 0x02},
        // 80x60 at 8 lines: 479 = 0x1df.
        recalc_case{"f07_after_its_own_crtc_settings", 0x8f07, 0x67, 0x8c, 0x00, 0xdf, 0x3e}),
    [](const auto& info) { return std::string(info.param.name); });

// The BIOS data area gives 24 at 0x484 and a 16-line font, so the end is 25 x 16 - 1 = 399. Index
// 0x12 gets 0x8f and overflow bit 1 is set, so 0x00 becomes 0x02.
TEST_F(video_test, recalc_for_a_bios_mode_takes_rows_from_the_bios_data_area) {
    power_on();
    vm().bios_modes[0x22] = {132, 44};
    video_probe_cards(0);
    vm().crtc[0x07] = 0x00;
    // Mode 0x22 through the BIOS card: mode_rows stays 0, so rows = byte at 0484 + 1 = 400 / 16.
    ASSERT_EQ(video_set_mode(0x8122), 0);
    EXPECT_EQ(mode_rows, 0);
    EXPECT_EQ(vm().crtc[0x12], (25 * 16 - 1) & 0xff);
    EXPECT_EQ(vm().crtc[0x07], 0x02);
}

}  // namespace
