// The BIOS card: the raw mode set and the scan of BIOS modes 0x14-0x7f.
#include "video_fixture.h"

#include <vector>

namespace {

class bios_card : public video_test {
protected:
    void SetUp() override {
        video_test::SetUp();
        power_on();
        video_state_save();  // the mode at entry: 3
    }
    std::vector<uint16_t> listed_ids() const {
        std::vector<uint16_t> ids;
        for (int i = 0; i < video_cards[2].mode_count; ++i)
            ids.push_back(video_cards[2].modes[i].id);
        return ids;
    }
    // AX of every AH=00h call.
    static std::vector<uint16_t> mode_sets() {
        std::vector<uint16_t> sets;
        for (const video_call& c : video_calls())
            if ((c.ax >> 8) == 0) sets.push_back(c.ax);
        return sets;
    }
};

struct raw_case {
    const char* name;
    uint8_t mode;
    bool takes;
    uint8_t entry_mode;  // screen_info's video_mode
    int result;
    std::vector<uint16_t> sets;  // AH=00h calls
};

class raw_set : public bios_card, public ::testing::WithParamInterface<raw_case> {};

TEST_P(raw_set, sets_the_mode_or_goes_back_to_the_entry_mode) {
    const raw_case& c = GetParam();
    if (c.takes) vm().bios_modes[c.mode] = {};
    setup_record.screen.video_mode = c.entry_mode;
    model().bios_log.clear();
    EXPECT_EQ(bios_mode_set_raw(c.mode), c.result);
    EXPECT_EQ(mode_sets(), c.sets);
    EXPECT_EQ(restore_wanted, 1) << "every tried mode asks for the screen back";
}

INSTANTIATE_TEST_SUITE_P(
    bios_mode_set_raw, raw_set,
    ::testing::Values(raw_case{"takes", 0x54, true, 3, 0, {0x0054}},
                      raw_case{"refused_while_entry_mode_shows", 0x54, false, 3, -1, {0x0054}},
                      raw_case{
                          "refused_elsewhere_goes_back", 0x54, false, 7, -1, {0x0054, 0x0007}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(bios_card, mode_reported_with_bit_7_still_takes) {
    vm().bios_modes[0x54] = {};
    vm().report_bit7 = true;
    EXPECT_EQ(bios_mode_set_raw(0x54), 0);
}

TEST_F(bios_card, extra_id_sets_the_low_byte) {
    vm().bios_modes[0x22] = {};
    video_mode_entry r = row(0x0122, 0, 0);
    model().bios_log.clear();
    EXPECT_EQ(bios_card_set_mode(&r), 0);
    EXPECT_EQ(mode_sets(), (std::vector<uint16_t>{0x0022}));
    EXPECT_EQ(mode_cols, 0) << "the BIOS card leaves the size to the BIOS data area";
    EXPECT_EQ(mode_rows, 0);
}

TEST_F(bios_card, scan_keeps_the_text_modes_that_take) {
    vm().bios_modes[0x54] = {132, 43};
    vm().bios_modes[0x55] = {132, 25, true};     // graphics
    vm().bios_modes[0x56] = {80, 30, false, 4};  // cursor location low register not 0
    vm().bios_modes[0x6a] = {100, 37};
    vm().char_height = 16;
    video_probe_cards(0);
    const uint32_t heap_before = setup_heap_next;
    model().bios_log.clear();
    video_probe_cards(1);

    EXPECT_EQ(listed_ids(), (std::vector<uint16_t>{0x154, 0x16a}));
    EXPECT_EQ(video_cards[2].modes[0].columns, 132);
    EXPECT_EQ(video_cards[2].modes[0].rows, 400 / 16);  // the BIOS data area's last row + 1
    EXPECT_EQ(video_cards[2].modes[1].columns, 100);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(video_cards[2].modes), heap_before);
    const std::vector<uint16_t> sets = mode_sets();
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.front(), 0x0014);
    EXPECT_EQ(sets.back(), 0x0003) << "the entry mode is set again";
    EXPECT_EQ(vm().mode, 3);
    EXPECT_EQ(restore_wanted, 1);

    // Every mode from 0x14 to 0x7f is tried once.
    std::vector<uint16_t> tried;
    for (uint16_t s : sets)
        if (s >= 0x14 && s <= 0x7f && (tried.empty() || s > tried.back())) tried.push_back(s);
    EXPECT_EQ(tried.size(), 0x7fu - 0x14 + 1);
}

TEST_F(bios_card, scan_reads_the_controllers_in_order) {
    vm().bios_modes[0x54] = {};
    video_probe_cards(0);
    model().io.clear();
    video_probe_cards(1);
    // For the mode that takes: the attribute controller's flip-flop reset, its mode control,
    // graphics miscellaneous, cursor low.
    std::vector<port_access> expected = {
        {false, 0x3da, 0}, {true, 0x3c0, 0x10}, {false, 0x3c1, 0x0c}, {true, 0x3ce, 0x06},
        {false, 0x3cf, 0}, {true, 0x3d4, 0x0f}, {false, 0x3d5, 0}};
    const auto& io = model().io;
    auto it = std::search(io.begin(), io.end(), expected.begin(), expected.end());
    EXPECT_NE(it, io.end());
}

// A mode set leaves the attribute controller waiting for data (as a BIOS does after turning the
// screen on). The scan must first reset its flip-flop through input status register 1 of the
// CRTC in use, so that 0x10 selects the mode control register instead of landing in a palette
// register; a graphics mode that only the attribute controller tells is then skipped.
struct flip_flop_case {
    const char* name;
    uint8_t misc_output;  // bit 0: colour CRTC (input status at 0x3da), else mono (0x3ba)
};

class attribute_flip_flop : public bios_card,
                            public ::testing::WithParamInterface<flip_flop_case> {};

TEST_P(attribute_flip_flop, scan_selects_the_mode_control_register) {
    vm().bios_modes[0x54] = {};
    vm().bios_modes[0x55] = {80, 25, true, 0, true};  // graphics: the attribute controller tells
    video_probe_cards(0);
    vm().misc_output = GetParam().misc_output;
    video_probe_cards(1);
    EXPECT_EQ(listed_ids(), (std::vector<uint16_t>{0x154}));
    EXPECT_TRUE(vm().attr_data_writes.empty()) << "no write may land in an attribute register";
}

INSTANTIATE_TEST_SUITE_P(bios_card_probe, attribute_flip_flop,
                         ::testing::Values(flip_flop_case{"colour", 0x67},
                                           flip_flop_case{"mono", 0x66}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(bios_card, scan_stops_when_the_heap_is_full_and_goes_back) {
    vm().bios_modes[0x20] = {};
    vm().bios_modes[0x21] = {};
    vm().bios_modes[0x22] = {};
    video_probe_cards(0);
    setup_heap_end = setup_heap_next + 8 + 8 + 7;
    video_probe_cards(1);
    EXPECT_EQ(listed_ids(), (std::vector<uint16_t>{0x120, 0x121}));
    EXPECT_EQ(mode_sets().back(), 0x0003);
}

TEST_F(bios_card, no_scan_without_an_ega_or_vga) {
    vm().kind = adapter_kind::cga;
    video_probe_cards(0);
    ASSERT_EQ(adapter_class, 0);
    model().bios_log.clear();
    model().io.clear();
    video_probe_cards(1);
    EXPECT_EQ(video_cards[2].mode_count, 0);
    EXPECT_EQ(video_cards[2].modes, nullptr);
    EXPECT_TRUE(mode_sets().empty());
    EXPECT_TRUE(model().io.empty());
}

TEST_F(bios_card, each_class_of_cards_is_probed_once) {
    vm().bios_modes[0x54] = {};
    video_probe_cards(0);
    video_probe_cards(1);
    const size_t calls = model().bios_log.size();
    video_probe_cards(0);
    video_probe_cards(1);
    EXPECT_EQ(model().bios_log.size(), calls);
    EXPECT_EQ(video_cards[2].mode_count, 1);
}

}  // namespace
