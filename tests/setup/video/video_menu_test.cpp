// The mode menu: the first prompt and its wait, the list, the entry line and what a typed entry
// selects.
#include "video_fixture.h"
#include "keyboard.h"

#include <algorithm>
#include <string>

namespace {

const std::string first_prompt =
    "Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec\n";
const std::string entry_prompt = "Enter a video mode or \"scan\" to scan for additional modes: ";
const std::string header = "Mode: Resolution:  Type: ";

const std::string vga_list = header + "\n" +
                             "0 F00   80x25      VGA   \n"
                             "1 F01   80x50      VGA   \n"
                             "2 F02   80x43      VGA   \n"
                             "3 F03   80x28      VGA   \n"
                             "4 F05   80x30      VGA   \n"
                             "5 F06   80x34      VGA   \n"
                             "6 F07   80x60      VGA   \n";

class menu : public video_test {
protected:
    void SetUp() override {
        video_test::SetUp();
        power_on();
        video_state_save();
        video_probe_cards(0);
        model().teletype.clear();
    }
};

// What the first prompt makes of the keys typed after it.
struct prompt_case {
    const char* name;
    std::string keys;  // typed one clock read after the prompt; empty: nothing typed
    uint16_t result;
    std::string output;  // after the prompt
};

class first_prompt_keys : public menu, public ::testing::WithParamInterface<prompt_case> {};

TEST_P(first_prompt_keys, choose) {
    const prompt_case& c = GetParam();
    vm().type("\r", 0);  // typed before the prompt: flushed
    vm().type(c.keys);
    EXPECT_EQ(menu_choose_mode(), c.result);
    EXPECT_EQ(screen_output(), first_prompt + c.output);
}

INSTANTIATE_TEST_SUITE_P(
    menu_choose_mode, first_prompt_keys,
    ::testing::Values(
        prompt_case{"time_out_keeps_the_mode", "", 0x0f04, ""},
        prompt_case{"space_keeps_the_mode", " ", 0x0f04, ""},
        prompt_case{"key_without_ascii_acts_as_time_out", std::string(1, '\0'), 0x0f04, ""},
        prompt_case{"escape_and_letters_ring_then_wait_again", "\x1bx", 0x0f04, "\a\a"},
        prompt_case{"enter_then_empty_entry", "\r\r", 0x0f04, vga_list + entry_prompt + "\n"},
        prompt_case{"position", "\r3\r", 0x0003, vga_list + entry_prompt + "3\n"},
        prompt_case{"id_with_recalc_flag", "\r8f01\r", 0x8f01, vga_list + entry_prompt + "8f01\n"},
        prompt_case{"upper_case_size", "\r3250\r", 0x3250, vga_list + entry_prompt + "3250\n"},
        prompt_case{"letters_past_f_are_digits", "\rZ\r", 35, vga_list + entry_prompt + "Z\n"},
        prompt_case{"fifth_character_ignored", "\r0f003\r", 0x0f00,
                    vga_list + entry_prompt + "0f00\n"},
        prompt_case{"other_keys_ignored", "\r-1.\t2\r", 0x12, vga_list + entry_prompt + "12\n"},
        prompt_case{"backspace", "\r\b7\b\b1\r", 0x1, vga_list + entry_prompt + "7\b \b1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(menu, wait_is_thirty_changes_of_the_seconds_and_restarts_after_a_bell) {
    vm().reads_per_second = 5;
    EXPECT_EQ(key_read_timeout(), 0);
    // The first read gives the start second; 30 changes later the wait ends.
    EXPECT_EQ(vm().seconds(), 30);

    vm().clock_reads = 0;
    vm().type("x", 50);  // after 10 changes
    model().teletype.clear();
    EXPECT_EQ(menu_choose_mode(), 0x0f04);
    EXPECT_EQ(vm().seconds(), 10 + 30) << "a new count of 30 after the bell";
}

TEST_F(menu, a_waiting_key_is_read_before_the_clock_moves) {
    vm().type("q", 0);
    EXPECT_EQ(key_read_timeout(), 'q');
    EXPECT_EQ(vm().clock_reads, 1u);
}

// A BIOS whose key-status call leaves the flags alone when no key waits: the zero flag preset
// by the caller reads as "no key", so the flush ends and the wait times out.
TEST_F(menu, key_status_that_keeps_the_flags_means_no_key) {
    vm().key_status_keeps_flags = true;
    vm().type("ab", 0);
    key_flush();
    EXPECT_TRUE(vm().keys.empty()) << "the waiting keys are read";
    EXPECT_EQ(key_available(), 0);
    EXPECT_EQ(menu_choose_mode(), 0x0f04);
    EXPECT_EQ(vm().seconds(), 30) << "the wait ran its 30 changes";
}

TEST_F(menu, scan_adds_the_bios_rows_and_asks_again) {
    vm().bios_modes[0x54] = {132, 43};
    vm().type("\rSCAN\rscan\r9\r");
    const std::string with_scan =
        header + "\n" + vga_list.substr(header.size() + 1) + "7 154  132x25      BIOS  \n";
    EXPECT_EQ(menu_choose_mode(), 0x0009);
    EXPECT_EQ(screen_output(), first_prompt + vga_list + entry_prompt + "SCAN\n" + with_scan +
                                   entry_prompt + "scan\n" + with_scan + entry_prompt + "9\n");
    EXPECT_EQ(restore_wanted, 1) << "the scan's trial mode sets ask for the screen back";
}

TEST_F(menu, scb7_has_the_value_of_scan) {
    vm().type("\rscb7\r\r");
    EXPECT_EQ(menu_choose_mode(), 0x0f04);
    EXPECT_TRUE(cards_probed[1]);
}

// Twenty rows or more (hidden ones included) give three columns; keys run 0-9, a-z, then blank.
TEST_F(menu, long_list_has_three_columns_and_blank_keys_after_z) {
    vm().vbe_version = 0x0200;
    for (uint16_t m = 0; m < 32; ++m) {
        vm().vbe_list.push_back(m);
        vm().vbe_modes[m] = {0x0f, static_cast<uint16_t>(100 + m), 40};
    }
    cards_probed[0] = 0;
    video_probe_cards(0);
    ASSERT_EQ(video_cards[1].mode_count, 32);
    menu_show_modes();
    const std::string out = screen_output();
    EXPECT_EQ(out.substr(0, 3 * header.size() + 1), header + header + header + "\n");
    const std::string line1 =
        "0 F00   80x25      VGA   1 F01   80x50      VGA   2 F02   80x43      VGA   \n";
    EXPECT_EQ(out.substr(3 * header.size() + 1, line1.size()), line1);
    EXPECT_NE(out.find("z 21C  128x40      VESA  "), std::string::npos);
    EXPECT_NE(out.find("  21D  129x40      VESA  "), std::string::npos)
        << "the 37th row has no key";
    EXPECT_NE(out.find("  21F  131x40      VESA  \n"), std::string::npos);
    // 39 rows in 13 full lines: no extra newline at the end.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 13);

    EXPECT_EQ(video_set_mode(0x24), 0) << "the 37th row is position 0x24";
    EXPECT_EQ(mode_cols, 129);
}

// Nineteen rows in all stay in one column; twenty take three, the last line closed when partial.
struct layout_case {
    const char* name;
    uint16_t vesa_rows;
    int newlines;
    const char* tail;
};

class menu_layout : public menu, public ::testing::WithParamInterface<layout_case> {};

TEST_P(menu_layout, columns_by_the_number_of_rows) {
    const layout_case& c = GetParam();
    vm().vbe_version = 0x0200;
    for (uint16_t m = 0; m < c.vesa_rows; ++m) {
        vm().vbe_list.push_back(m);
        vm().vbe_modes[m] = {0x0f, 90, 30};
    }
    cards_probed[0] = 0;
    video_probe_cards(0);
    menu_show_modes();
    const std::string out = screen_output();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.newlines);
    const std::string tail = c.tail;
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

INSTANTIATE_TEST_SUITE_P(
    menu_show_modes, menu_layout,
    ::testing::Values(layout_case{"nineteen_rows_one_column", 12, 1 + 19,
                                  "\ni 20B   90x30      VESA  \n"},
                      layout_case{"twenty_rows_three_columns", 13, 1 + 7,
                                  "\ni 20B   90x30      VESA  j 20C   90x30      VESA  \n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(menu, cga_lists_its_one_row_under_its_name) {
    vm().kind = adapter_kind::cga;
    power_on();
    cards_probed[0] = 0;
    video_probe_cards(0);
    model().teletype.clear();
    menu_show_modes();
    EXPECT_EQ(screen_output(), header + "\n0 F00   80x25      CGA/MDA/HGC\n");
}

}  // namespace
