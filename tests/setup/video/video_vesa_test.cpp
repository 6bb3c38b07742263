// The VESA card: which VBE modes it lists, how it sets one, and the EDID block.
#include "video_fixture.h"

#include <vector>

namespace {

class vesa : public video_test {
protected:
    void SetUp() override {
        video_test::SetUp();
        // Every test here starts from a powered machine reporting VBE 2.0; a test sets another
        // version before the probe when it needs one.
        power_on();
        vm().vbe_version = 0x0200;
    }
    // The VESA rows are card 1 of video_cards; this returns their ids in list order.
    std::vector<uint16_t> listed_ids() const {
        std::vector<uint16_t> ids;
        for (int i = 0; i < video_cards[1].mode_count; ++i)
            ids.push_back(video_cards[1].modes[i].id);
        return ids;
    }
};

// version and signature are what the VBE BIOS reports, list its mode numbers in order, listed the
// row ids the probe must keep.
struct vbe_probe_case {
    const char* name;
    uint16_t version;
    const char* signature;
    std::vector<uint16_t> list;
    std::vector<uint16_t> listed;
};

class vesa_probe : public vesa, public ::testing::WithParamInterface<vbe_probe_case> {};

TEST_P(vesa_probe, lists_the_text_modes_with_bios_output) {
    const vbe_probe_case& c = GetParam();
    vm().vbe_version = c.version;
    vm().vbe_signature = c.signature;
    vm().vbe_list = c.list;
    // clang-format off
    vm().vbe_modes = {
        {0x108, {0x0f, 80, 60}},            // text
        {0x109, {0x07, 132, 25}},           // text, monochrome
        {0x101, {0x1b, 640, 480}},          // graphics
        {0x10c, {0x0b, 132, 60}},           // text without BIOS output (bit 2 clear)
        {0x10d, {0x0e, 100, 40}},           // not supported (bit 0 clear)
        {0x10e, {0x0f, 80, 30, true}},      // mode information fails
        {0x1ff, {0x0f, 90, 30}},
        {0x200, {0x0f, 80, 25}}};           // 0x200 and above are skipped unasked
    // clang-format on
    const uint32_t heap_before = setup_heap_next;
    video_probe_cards(0);
    // From the VBE 2.0 list only 0x108, 0x109 and 0x1ff qualify, each kept with 0x200 added.
    EXPECT_EQ(listed_ids(), c.listed);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(video_cards[1].modes), heap_before)
        << "the list starts where the heap was";
    // Each row takes 8 bytes of heap: three rows move it by 24.
    EXPECT_EQ(setup_heap_next, heap_before + 8 * c.listed.size());
    // VESA rows carry depth 0.
    for (int i = 0; i < video_cards[1].mode_count; ++i) EXPECT_EQ(video_cards[1].modes[i].depth, 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    vesa_card_probe, vesa_probe,
    ::testing::Values(
        vbe_probe_case{"vbe_2", 0x0200, "VESA", {0x108, 0x101, 0x109, 0x10c, 0x10d, 0x10e, 0x1ff, 0x200, 0x8108},
                       {0x308, 0x309, 0x3ff}},
        vbe_probe_case{"vbe_1_2_lists_modes", 0x0102, "VESA", {0x108}, {0x308}},
        vbe_probe_case{"vbe_1_1_lists_nothing", 0x0101, "VESA", {0x108}, {}},
        vbe_probe_case{"wrong_signature", 0x0300, "VBE2", {0x108}, {}},
        vbe_probe_case{"no_vbe_bios", 0x0000, "VESA", {0x108}, {}},
        vbe_probe_case{"empty_list", 0x0200, "VESA", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(vesa, probe_rows_carry_the_mode_size) {
    vm().vbe_list = {0x108};
    vm().vbe_modes = {{0x108, {0x0f, 80, 60}}};
    video_probe_cards(0);
    ASSERT_EQ(video_cards[1].mode_count, 1);
    // The row's columns and rows come from the mode information, 80 and 60 here.
    EXPECT_EQ(video_cards[1].modes[0].columns, 80);
    EXPECT_EQ(video_cards[1].modes[0].rows, 60);
    // The information query: AX=4F01h, CX = mode, ES:DI = the setup's buffer.
    bool asked = false;
    for (const auto& [vector, r] : model().bios_log)
        if (vector == 0x10 && reg_low16(r.eax) == 0x4f01) {
            asked = true;
            EXPECT_EQ(reg_low16(r.ecx), 0x108);
            EXPECT_EQ(r.es, m().ds);
            EXPECT_EQ(r.edi, reinterpret_cast<uintptr_t>(&vbe_mode_info));
        }
    EXPECT_TRUE(asked);
}

TEST_F(vesa, heap_full_stops_the_walk_keeping_the_rows_taken) {
    vm().vbe_list = {0x108, 0x109, 0x108};
    vm().vbe_modes = {{0x108, {0x0f, 80, 60}}, {0x109, {0x0f, 132, 25}}};
    setup_heap_next = 0x5001;             // odd: the list starts at 0x5002
    setup_heap_end = 0x5002 + 8 + 8 + 7;  // room for two rows and 7 bytes
    video_probe_cards(0);
    // The third entry needs 8 more bytes and only 7 remain, so the walk ends with the two rows
    // already written.
    EXPECT_EQ(listed_ids(), (std::vector<uint16_t>{0x308, 0x309}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(video_cards[1].modes), 0x5002u);
}

TEST_F(vesa, empty_heap_lists_nothing) {
    // With no bytes left no row fits, so the list stays empty.
    setup_heap_end = setup_heap_next;
    vm().vbe_list = {0x108};
    vm().vbe_modes = {{0x108, {0x0f, 80, 60}}};
    video_probe_cards(0);
    EXPECT_TRUE(listed_ids().empty());
}

TEST_F(vesa, list_without_an_end_is_read_to_the_end_of_its_segment) {
    vm().vbe_list_at = 0x2fff0;            // handed out as 2FFF:0000
    vm().vbe_list.assign(0x8000, 0x0180);  // a whole segment of unknown modes, every one skipped
    // With no end marker the walk can stop only where the segment ends.
    vm().vbe_list_terminated = false;
    video_probe_cards(0);
    EXPECT_TRUE(listed_ids().empty());
    // 0x8000 two-byte words fill 64 KiB, the whole segment from offset 0, and each unknown mode
    // costs one 4F01h query.
    uint32_t queries = 0;
    for (const auto& [vector, r] : model().bios_log)
        queries += vector == 0x10 && reg_low16(r.eax) == 0x4f01;
    EXPECT_EQ(queries, 0x8000u) << "every word of the segment, and no further";
}

TEST_F(vesa, heap_take_modes_zero_twice_returns_the_same_place) {
    // 0x4801 is odd; a take rounds it up to 0x4802.
    setup_heap_next = 0x4801;
    video_mode_entry* a = heap_take_modes(0);
    // A zero-row take moves nothing, so the second lands in the same place.
    video_mode_entry* b = heap_take_modes(0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a), 0x4802u);
    // Two rows of 8 bytes from 0x4802 leave the heap at 0x4812.
    EXPECT_EQ(heap_take_modes(2), a);
    EXPECT_EQ(setup_heap_next, 0x4812u);
}

// result is the set's return value, calls every INT 10h call it must make.
struct vbe_set_case {
    const char* name;
    uint16_t id;
    int result;
    std::vector<video_call> calls;  // AX, BX, CX of every INT 10h call
};

class vesa_set : public vesa, public ::testing::WithParamInterface<vbe_set_case> {};

TEST_P(vesa_set, checks_the_mode_then_sets_it_without_flag_bits) {
    const vbe_set_case& c = GetParam();
    vm().vbe_modes = {{0x108, {0x0f, 80, 60}},
                      {0x101, {0x1b, 640, 480}},
                      {0x10e, {0x0f, 80, 30, true}},
                      {0x109, {0x07, 132, 25}}};
    // The model refuses to set 0x109, although its information query succeeds.
    vm().vbe_refused = {0x109};
    // 11 and 22 mark mode_cols and mode_rows, so a failed set can be seen leaving them alone while
    // a success writes the row's 80 and 60.
    mode_cols = 11;
    mode_rows = 22;
    video_mode_entry r = row(c.id, 80, 60);
    EXPECT_EQ(vesa_card_set_mode(&r), c.result);
    // The row id carries 0x200 over the VBE number: 0x308 is queried with 4F01h and CX 0x108, then
    // set with 4F02h and BX 0x108. A graphics mode or a failed query stops before 4F02h; a refused
    // set returns -1.
    EXPECT_EQ(video_calls(), c.calls);
    EXPECT_EQ(mode_cols, c.result ? 11 : 80);
    EXPECT_EQ(mode_rows, c.result ? 22 : 60);
    // restore_wanted is raised only by a successful set.
    EXPECT_EQ(restore_wanted, c.result ? 0 : 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    vesa_card_set_mode, vesa_set,
    ::testing::Values(
        vbe_set_case{"text_mode", 0x308, 0, {{0x4f01, 0, 0x108, 0}, {0x4f02, 0x108, 0, 0}}},
        vbe_set_case{"graphics_mode", 0x301, -1, {{0x4f01, 0, 0x101, 0}}},
        vbe_set_case{"information_fails", 0x30e, -1, {{0x4f01, 0, 0x10e, 0}}},
        vbe_set_case{"set_refused", 0x309, -1, {{0x4f01, 0, 0x109, 0}, {0x4f02, 0x109, 0, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct edid_case {
    const char* name;
    uint16_t version;
    bool ddc;
    bool read;  // the block comes from the BIOS; otherwise all 0x13
    std::vector<video_call> calls;
};

class vesa_edid : public vesa, public ::testing::WithParamInterface<edid_case> {};

TEST_P(vesa_edid, fill_then_read_when_vbe_2_and_ddc_answer) {
    const edid_case& c = GetParam();
    vm().vbe_version = c.version;
    vm().ddc = c.ddc;
    // i * 3 never equals 0x13 for i below 128, so a byte left at the fill is told apart from a
    // read byte.
    for (int i = 0; i < 128; ++i) vm().edid[i] = static_cast<uint8_t>(i * 3);
    // 0x55 first, so the test sees the step write its own 0x13 fill.
    std::memset(setup_record.edid_info, 0x55, sizeof setup_record.edid_info);
    video_probe_cards(0);
    // The log is cleared after the probe so only vesa_read_edid's calls are compared.
    model().bios_log.clear();
    vesa_read_edid();
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(setup_record.edid_info[i], c.read ? vm().edid[i] : 0x13) << i;
    // The read needs VBE 2.0 or later and a DDC answer; below 2.0 no 4F15h call is made at all.
    EXPECT_EQ(video_calls(), c.calls);
    for (const auto& [vector, r] : model().bios_log) {
        if (reg_low16(r.eax) != 0x4f15) continue;
        // BL 0 is the capability query, made with ES:DI zero; BL 1 is the read, aimed at edid_info
        // through DS.
        if (reg_low8(r.ebx) == 0) {
            EXPECT_EQ(r.es, 0);
            EXPECT_EQ(r.edi, 0u);
        } else {
            EXPECT_EQ(r.es, m().ds);
            EXPECT_EQ(r.edi, reinterpret_cast<uintptr_t>(setup_record.edid_info));
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    vesa_read_edid, vesa_edid,
    ::testing::Values(
        edid_case{"vbe_2_with_ddc", 0x0200, true, true, {{0x4f15, 0, 0, 0}, {0x4f15, 1, 0, 0}}},
        edid_case{"vbe_3_with_ddc", 0x0300, true, true, {{0x4f15, 0, 0, 0}, {0x4f15, 1, 0, 0}}},
        edid_case{"ddc_not_supported", 0x0200, false, false, {{0x4f15, 0, 0, 0}}},
        edid_case{"vbe_1_2_reads_nothing", 0x0102, true, false, {}},
        edid_case{"no_vbe", 0x0000, true, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
