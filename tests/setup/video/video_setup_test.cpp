// The whole video step: the number from vid_mode to the mode set, the screen_info it records,
// the screen saved and put back, and the cursor.
#include "video_fixture.h"

#include <string>

namespace {

class step : public video_test {
protected:
    void SetUp() override {
        video_test::SetUp();
        // A cursor away from the corner, column 12 and row 7, so the checks below can see it
        // carried into screen_info and put back by the restore.
        vm().cursor_col = 12;
        vm().cursor_row = 7;
    }
    // Counts the logged INT 10h calls whose AH, the high byte of AX, equals ah: a call with AX
    // 0x0f00 counts for ah 0x0f, one with AX 0x0f04 as well.
    static int count_calls(uint8_t ah) {
        int n = 0;
        for (const video_call& c : video_calls()) n += (c.ax >> 8) == ah;
        return n;
    }
    // A call counts as a mode change when AH is 00h or 11h or when AX is exactly 4F02h, so the
    // 4F01h and 4F15h queries do not count.
    static bool any_mode_set() {
        for (const video_call& c : video_calls())
            if ((c.ax >> 8) == 0x00 || (c.ax >> 8) == 0x11 || c.ax == 0x4f02) return true;
        return false;
    }
};

TEST_F(step, normal_mode_sets_row_f00_and_puts_the_screen_back) {
    power_on();
    // The step must leave this number as it found it while ending in mode 3.
    setup_record.hdr.vid_mode = 0xffff;
    video_setup();
    EXPECT_EQ(setup_record.hdr.vid_mode, 0xffff);
    EXPECT_EQ(vm().mode, 3);
    EXPECT_EQ(restore_wanted, 1);
    ASSERT_NE(saved_screen.cells, 0u);
    EXPECT_EQ(saved_screen.cells, setup_heap_start) << "the step resets the heap before its take";
    // The take is one screen of two-byte cells: 80 * 25 * 2 = 4000 bytes past the start.
    EXPECT_EQ(setup_heap_next, setup_heap_start + 80 * 25 * 2);
    // The BIOS mode set cleared nothing here, but the restore rewrote every cell and the cursor.
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c)
            ASSERT_EQ(vm().cell(c, r, 80), ('A' + (r + c) % 26) | r << 8) << c << "," << r;
    EXPECT_EQ(vm().cursor_col, 12);
    EXPECT_EQ(vm().cursor_row, 7);
    // screen_info records mode 3 at 80 by 25 with 16-line characters, and the cursor SetUp placed.
    const boot::screen_info& s = setup_record.screen;
    EXPECT_EQ(s.video_mode, 3);
    EXPECT_EQ(s.video_cols, 80);
    EXPECT_EQ(s.video_lines, 25);
    EXPECT_EQ(s.font_height, 16);
    EXPECT_EQ(s.cursor_col, 12);
    EXPECT_EQ(s.cursor_row, 7);
    EXPECT_EQ(s.video_type, 1);
    // 0x13 is the fill written before any EDID read, as the vesa_edid cases without a read also
    // show.
    for (uint8_t b : setup_record.edid_info) ASSERT_EQ(b, 0x13) << "no VBE: the fill stays";
}

TEST_F(step, current_mode_sets_nothing_and_rewrites_nothing) {
    power_on();
    // VBE 2.0, so the EDID path runs even though no mode is set.
    vm().vbe_version = 0x0200;
    setup_record.hdr.vid_mode = 0x0f04;
    // The log is cleared after power_on, so the counts below hold only the step's own calls.
    model().bios_log.clear();
    video_setup();
    EXPECT_EQ(setup_record.hdr.vid_mode, 0x0f04);
    EXPECT_FALSE(any_mode_set());
    EXPECT_EQ(restore_wanted, 0);
    EXPECT_EQ(count_calls(0x02), 0) << "no cursor placement: the screen is not put back";
    EXPECT_EQ(count_calls(0x0f), 2) << "screen_info recorded twice";
    // AH=0Fh and AH=03h each appear twice, once for each time screen_info is recorded.
    EXPECT_EQ(count_calls(0x03), 2);
    int edid_calls = 0;
    for (const video_call& c : video_calls()) edid_calls += c.ax == 0x4f15;
    // The two 4F15h calls match the vesa_edid cases with DDC: the capability query with BL 0, then
    // the read with BL 1.
    EXPECT_EQ(edid_calls, 2) << "the EDID block is still read";
}

// Each case gives a starting vid_mode, the keys typed before the step, the vid_mode and line count
// it must end with, and the start of the screen output.
struct step_case {
    const char* name;
    uint16_t vid_mode;
    std::string keys;
    uint16_t final_vid_mode;
    int lines;
    std::string output;
};

class step_numbers : public step, public ::testing::WithParamInterface<step_case> {};

TEST_P(step_numbers, vid_mode_keeps_the_number_that_succeeded) {
    const step_case& c = GetParam();
    power_on();
    setup_record.hdr.vid_mode = c.vid_mode;
    vm().type(c.keys);
    video_setup();
    EXPECT_EQ(setup_record.hdr.vid_mode, c.final_vid_mode);
    EXPECT_EQ(setup_record.screen.video_lines, c.lines);
    const std::string out = screen_output();
    // Only a prefix is compared, so whatever the step prints after the expected text does not
    // matter; an empty expected output checks nothing here.
    EXPECT_EQ(out.substr(0, c.output.size()), c.output);
}

const char* const prompt =
    "Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec\n";

// 0xfffd shows the prompt; with no key it ends at 0x0f04 and 25 lines. Enter then 3 keeps the
// typed 0x0003 and gives 28 lines, the count of the VGA row 0f03. An undefined number such as
// 0x0f08 prints its error line before the prompt and a space then settles on 0x0f04; in the last
// case Enter opens the menu, fffd is typed and the space again lands on 0x0f04.
INSTANTIATE_TEST_SUITE_P(
    video_setup, step_numbers,
    ::testing::Values(step_case{"ask_with_no_key", 0xfffd, "", 0x0f04, 25, prompt},
                      step_case{"ask_and_choose_position_3", 0xfffd, "\r3\r", 0x0003, 28, prompt},
                      step_case{"ask_and_choose_with_recalc", 0xfffd, "\r8f01\r", 0x8f01, 50,
                                prompt},
                      step_case{"ask_and_choose_by_size", 0xfffd, "\r3250\r", 0x3250, 50, prompt},
                      step_case{"extended", 0xfffe, "", 0xfffe, 50, ""},
                      step_case{"size_number", 0x3250, "", 0x3250, 50, ""},
                      step_case{"undefined_then_menu", 0x0f08, " ", 0x0f04, 25,
                                std::string("Undefined video mode number: f08\n") + prompt},
                      step_case{"undefined_twice", 0x8f04, "\rfffd\r ", 0x0f04, 25,
                                std::string("Undefined video mode number: 8f04\n") + prompt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(step, cga_has_no_extended_mode) {
    vm().kind = adapter_kind::cga;
    power_on();
    setup_record.hdr.vid_mode = 0xfffe;
    video_setup();
    // 35 characters: the 34 of the error line with its newline, then the P that starts the prompt.
    EXPECT_EQ(screen_output().substr(0, 35), "Undefined video mode number: fffe\nP");
    // With the extended number refused the step falls back to 0x0f04, and with no EGA or VGA
    // video_type stays 0.
    EXPECT_EQ(setup_record.hdr.vid_mode, 0x0f04);
    EXPECT_EQ(setup_record.screen.video_lines, 25) << "no EGA or VGA: 25 lines";
    EXPECT_EQ(setup_record.screen.video_type, 0);
}

TEST_F(step, monochrome_screen_keeps_mode_7_and_its_text_segment) {
    // power_on(7) starts the machine in BIOS mode 7.
    power_on(7);
    setup_record.hdr.vid_mode = 0xffff;
    video_setup();
    EXPECT_EQ(vm().mode, 7);
    EXPECT_EQ(text_segment, 0xb000);
    // The test screen holds ('A' + (row + col) % 26) | row << 8: at column 5, row 3 that is 'A' +
    // 8 with 3 in the high byte, back in place after the restore.
    EXPECT_EQ(vm().cell(5, 3, 80), ('A' + 8) | 3 << 8);
}

TEST_F(step, without_a_heap_nothing_is_saved_or_listed) {
    power_on();
    vm().vbe_version = 0x0200;
    vm().vbe_list = {0x108};
    vm().vbe_modes = {{0x108, {0x0f, 80, 60}}};
    // An end equal to the start leaves no room for any take.
    setup_heap_end = setup_heap_start;
    setup_heap_next = 0x5000;  // wherever it was: the step starts the heap afresh
    setup_record.hdr.vid_mode = 0xffff;
    video_setup();
    EXPECT_EQ(saved_screen.cells, 0u);
    EXPECT_EQ(video_cards[1].mode_count, 0);
    // Nothing saved means nothing restored, so no AH=02h cursor placement, and the 0x108 mode
    // found no room in the list.
    EXPECT_EQ(count_calls(0x02), 0);
    // The heap is still reset to its start, undoing the 0x5000 set above.
    EXPECT_EQ(setup_heap_next, setup_heap_start);
}

TEST_F(step, heap_one_byte_short_of_the_copy_and_512_saves_nothing) {
    power_on();
    // 4000 bytes for the copy plus 511: one byte short of the copy and 512 more.
    setup_heap_end = setup_heap_start + 80 * 25 * 2 + 511;
    setup_record.hdr.vid_mode = 0xffff;
    video_setup();
    EXPECT_EQ(saved_screen.cells, 0u);
    // Now exactly 4512 bytes, enough for the save.
    setup_heap_end += 1;
    // saved_screen and vid_mode are reset so the second run starts as the first did.
    saved_screen = {};
    setup_record.hdr.vid_mode = 0xffff;
    video_setup();
    EXPECT_EQ(saved_screen.cells, setup_heap_start);
}

TEST_F(step, vesa_mode_records_its_size_and_pads_the_restored_screen) {
    power_on();
    vm().vbe_version = 0x0200;
    vm().vbe_list = {0x109};
    vm().vbe_modes = {{0x109, {0x0f, 132, 43}}};
    // 0x0309 names VBE mode 0x109: the VESA rows carry the VBE number plus 0x200, as the probe
    // test shows with 0x108 listed as 0x308.
    setup_record.hdr.vid_mode = 0x0309;
    video_setup();
    EXPECT_EQ(setup_record.screen.video_cols, 132);
    EXPECT_EQ(setup_record.screen.video_lines, 43);
    // The old 80x25 screen sits at the top left of the 132-column screen; its last cell, column 79
    // of row 24, keeps the pattern.
    EXPECT_EQ(vm().cell(79, 24, 132), ('A' + (24 + 79) % 26) | 24 << 8);
    // 0x0720 is the blank cell, 0x20 in the low byte and 0x07 in the high; column 80 is the first
    // past the saved width.
    EXPECT_EQ(vm().cell(80, 0, 132), 0x0720);
    // Row 25 is the first below the saved height.
    EXPECT_EQ(vm().cell(0, 25, 132), 0x0720);
    // Column 131 of row 42 is the last cell of the new screen.
    EXPECT_EQ(vm().cell(131, 42, 132), 0x0720);
}

// screen_restore on its own: a saved 80x25 screen into new sizes.
struct restore_case {
    // Each case gives the new screen size, the cursor saved with the 80x25 screen, and where the
    // restore must place it.
    const char* name;
    int cols, rows;
    int cursor_col, cursor_row;  // saved
    int want_col, want_row;      // placed
};

class restore : public video_test, public ::testing::WithParamInterface<restore_case> {};

TEST_P(restore, clips_or_pads_and_clamps_the_cursor) {
    const restore_case& c = GetParam();
    power_on();
    text_segment = 0xb800;
    // cells starts at 0, so a nonzero value after screen_save shows the copy was taken from the
    // heap.
    saved_screen = {80, 25, c.cursor_col, c.cursor_row, 0};
    screen_save();
    ASSERT_NE(saved_screen.cells, 0u);
    // Every byte of the 32 KiB text window becomes 0xee, so a cell the restore skips would read
    // 0xeeee.
    std::memset(m().memory.data() + 0xb8000, 0xee, 0x8000);
    // screen_restore takes the new size from screen_info.
    setup_record.screen.video_cols = static_cast<uint8_t>(c.cols);
    setup_record.screen.video_lines = static_cast<uint8_t>(c.rows);
    screen_restore();
    for (int r = 0; r < c.rows; ++r)
        for (int col = 0; col < c.cols; ++col) {
            // Inside the old 80x25 area the pattern returns; everywhere else on the new screen a
            // blank 0x0720.
            const uint16_t want = r < 25 && col < 80 ? ('A' + (r + col) % 26) | r << 8 : 0x0720;
            ASSERT_EQ(vm().cell(col, r, c.cols), want) << col << "," << r;
        }
    // The byte just past the new screen: for 80 by 50 that is 0xb8000 + 8000, still 0xee.
    EXPECT_EQ(m().memory[0xb8000 + 2 * c.cols * c.rows], 0xee) << "nothing past the new screen";
    EXPECT_EQ(vm().cursor_col, c.want_col);
    EXPECT_EQ(vm().cursor_row, c.want_row);
    EXPECT_EQ(setup_record.screen.cursor_col, c.want_col) << "the cursor is recorded again";
    EXPECT_EQ(setup_record.screen.cursor_row, c.want_row);
}

// The cursor is clamped to the last column or row: column 79 on a 40-column screen becomes 39, row
// 24 on a 20-row screen becomes 19; on a larger screen it stays.
INSTANTIATE_TEST_SUITE_P(
    screen_restore, restore,
    ::testing::Values(restore_case{"same_size", 80, 25, 79, 24, 79, 24},
                      restore_case{"more_rows", 80, 50, 3, 20, 3, 20},
                      restore_case{"more_columns_and_rows", 132, 43, 79, 24, 79, 24},
                      restore_case{"fewer_columns_clamps_cursor", 40, 25, 79, 10, 39, 10},
                      restore_case{"fewer_rows_clamps_cursor", 80, 20, 5, 24, 5, 19}),
    [](const auto& info) { return std::string(info.param.name); });

struct cursor_case {
    const char* name;
    uint16_t shape;  // CH, CL
    uint8_t flags_before, flags_after;
};

class cursor : public video_test, public ::testing::WithParamInterface<cursor_case> {};

// cursor_save records the cursor position and ORs bit 0 into video_flags when the shape hides the
// cursor, touching no other bit.
TEST_P(cursor, invisible_bit_is_only_ever_set) {
    const cursor_case& c = GetParam();
    vm().cursor_shape = c.shape;
    vm().cursor_col = 33;
    vm().cursor_row = 4;
    setup_record.screen.video_flags = c.flags_before;
    cursor_save();
    EXPECT_EQ(setup_record.screen.video_flags, c.flags_after);
    EXPECT_EQ(setup_record.screen.cursor_col, 33);
    EXPECT_EQ(setup_record.screen.cursor_row, 4);
}

// Hidden when bit 5 of CH is set (0x2607) or when the low five bits of CH exceed those of CL
// (0x0706: 7 > 6); 0x0707 is equal and stays visible, and 0xc607 compares 6 with 7 once CH's top
// bits are dropped. A set bit 0 stays set, and 0x80 survives beside it as 0x81.
INSTANTIATE_TEST_SUITE_P(cursor_save, cursor,
                         ::testing::Values(cursor_case{"visible", 0x0607, 0, 0},
                                           cursor_case{"ch_bit_5", 0x2607, 0, 1},
                                           cursor_case{"start_below_end", 0x0706, 0, 1},
                                           cursor_case{"start_equals_end", 0x0707, 0, 0},
                                           cursor_case{"only_low_5_bits_compared", 0xc607, 0, 0},
                                           cursor_case{"never_cleared", 0x0607, 1, 1},
                                           cursor_case{"other_flag_bits_kept", 0x2607, 0x80, 0x81}),
                         [](const auto& info) { return std::string(info.param.name); });

// cols_set and rows_set are what a mode row left in mode_cols and mode_rows, cls the adapter
// class; cols, lines and segment are what the save must record.
struct state_case {
    const char* name;
    uint8_t mode;
    bool bit7;
    int cols_set, rows_set, cls;
    uint8_t cols, lines;
    uint16_t segment;
};

class state : public video_test, public ::testing::WithParamInterface<state_case> {};

TEST_P(state, mode_page_size_and_font) {
    const state_case& c = GetParam();
    vm().bios_modes[0x22] = {100, 37};
    vm().set_mode(c.mode);
    // With report_bit7 on, the recorded video_mode must still equal the plain mode number, so bit
    // 7 is dropped.
    vm().report_bit7 = c.bit7;
    vm().page = 2;
    // Zero in both means no row set a size, so the columns come from the BIOS: 100 for mode 0x22.
    mode_cols = c.cols_set;
    mode_rows = c.rows_set;
    adapter_class = c.cls;
    video_state_save();
    const boot::screen_info& s = setup_record.screen;
    EXPECT_EQ(s.video_mode, c.mode);
    EXPECT_EQ(s.video_page, 2);
    EXPECT_EQ(s.video_cols, c.cols);
    EXPECT_EQ(s.video_lines, c.lines);
    EXPECT_EQ(s.font_height, vm().char_height);
    EXPECT_EQ(text_segment, c.segment);
}

// A row's size overrides the BIOS, so 132 by 60 is recorded in mode 3. The mono case expects 400 /
// 14, which truncates to 28 lines, and segment 0xb000.
INSTANTIATE_TEST_SUITE_P(
    video_state_save, state,
    ::testing::Values(state_case{"from_the_bios_data_area", 0x22, false, 0, 0, 2, 100, 25, 0xb800},
                      state_case{"bit_7_dropped", 0x22, true, 0, 0, 1, 100, 25, 0xb800},
                      state_case{"no_ega_means_25_lines", 0x22, false, 0, 0, 0, 100, 25, 0xb800},
                      state_case{"size_of_the_row_set", 0x03, false, 132, 60, 0, 132, 60, 0xb800},
                      state_case{"mono", 0x07, true, 0, 0, 2, 80, 400 / 14, 0xb000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
