// The start-up's choice of the load address (the assembly routine itself, called through its
// register interface) and the refusal that stops the boot in place when there is none.
#include <gtest/gtest.h>

#include <cstring>

#include <boot/boot_params.h>

#include "console.h"
#include "fake_machine.h"
#include "heap.h"
#include "placement.h"

namespace {

// From the load address to the moved copy's heap in the layout the loader was built for:
// extract offset 0x3a8000, heap at part offset 0x370fc0.
constexpr uint32_t heap_distance = 0x3a8000 + 0x370fc0;

struct placement {
    uint32_t verdict;
    uint32_t load;
};

placement choose(uint32_t run, uint32_t alignment) {
    uint32_t eax = run, ecx = alignment, edx = heap_distance;
    asm volatile("call choose_load_address" : "+a"(eax), "+c"(ecx), "+d"(edx) : : "ebx", "cc");
    return {edx, edx == PLACEMENT_OK ? eax : 0};
}

struct placement_case {
    const char* name;
    uint32_t run;
    uint32_t alignment;
    uint32_t verdict;
    uint32_t load;  // when the verdict is PLACEMENT_OK
};

class loader_placement : public ::testing::TestWithParam<placement_case> {};

TEST_P(loader_placement, load_address_or_refusal) {
    const auto& c = GetParam();
    const placement p = choose(c.run, c.alignment);
    EXPECT_EQ(p.verdict, c.verdict);
    EXPECT_EQ(p.load, c.load) << std::hex << p.load;
}

constexpr uint32_t ok = PLACEMENT_OK, misaligned = PLACEMENT_MISALIGNED,
                   too_large = PLACEMENT_TOO_LARGE;

INSTANTIATE_TEST_SUITE_P(
    cases, loader_placement,
    ::testing::Values(
        placement_case{"bios_loader_raised_to_minimum", 0x100000, 0x200000, ok, 0x200000},
        placement_case{"aligned_run_address_kept", 0x1000000, 0x200000, ok, 0x1000000},
        placement_case{"rounded_up_never_down", 0x1001000, 0x200000, ok, 0x1200000},
        placement_case{"small_alignment_raised_to_minimum", 0x10000, 0x2000, ok, 0x200000},
        placement_case{"odd_4k_multiple_with_4k_alignment", 0x201000, 0x1000, misaligned},
        placement_case{"heap_just_below_limit", 0x778e6000, 0x2000, ok, 0x778e6000},
        placement_case{"heap_beyond_limit", 0x778e8000, 0x2000, too_large},
        placement_case{"rounded_onto_heap_beyond_limit", 0x778e6001, 0x2000, too_large},
        // kernel_alignment that gives no mask: refused whatever the run address.
        placement_case{"alignment_zero", 0x1000000, 0, misaligned},
        placement_case{"alignment_zero_at_minimum", 0x200000, 0, misaligned},
        placement_case{"alignment_not_power_of_two", 0x1000000, 0x300000, misaligned},
        placement_case{"alignment_all_ones", 0x1000000, 0xffffffff, misaligned},
        // At 2 GiB and above, and where the copy or the rounding would wrap at 4 GiB.
        placement_case{"at_2g", 0x80000000, 0x200000, too_large},
        placement_case{"copy_wraps_at_4g", 0xffa00000, 0x200000, too_large},
        placement_case{"rounding_wraps_at_4g", 0xfff00000, 0x200000, too_large},
        placement_case{"largest_alignment", 0x1000000, 0x80000000, too_large},
        placement_case{"alignment_verdict_first", 0x80001000, 0x1000, misaligned}),
    [](const auto& info) { return std::string(info.param.name); });

// The refusal on the fake machine, for each verdict: the message framed on the record's screen
// (its rows cut to the text buffer), the stale fields cleared, the halt; no loader global and
// nothing but the record and the screen touched.
class loader_placement_refusal : public ::testing::Test {
protected:
    static constexpr uint32_t record_addr = fake::work_area;
    static constexpr uint8_t planted = 0x5a;

    void SetUp() override {
        fake::reset();
        record = reinterpret_cast<boot::boot_params*>(fake::at(record_addr));
        std::memset(record, 0, sizeof *record);
        std::memset(fake::at(record_addr + sizeof *record), planted, 0x1000);
        for (const auto& r : boot::stale_ranges)
            std::memset(fake::at(record_addr + r.offset), planted, r.length);
        record->sentinel = 1;
        record->screen.video_mode = 3;
        record->screen.video_cols = 80;
        record->screen.video_lines = 255;
        record->screen.cursor_row = 253;
    }

    std::string row(uint32_t y) const {
        std::string r = fake::screen_row(vram_colour, 80, y);
        return r.substr(0, r.find_last_not_of(std::string(" \0", 2)) + 1);
    }

    boot::boot_params* record = nullptr;
};

TEST_F(loader_placement_refusal, message_on_screen_and_halt_without_loader_globals) {
    const struct {
        uint32_t verdict;
        const char* message;
    } cases[] = {{PLACEMENT_MISALIGNED, "Destination address inappropriately aligned"},
                 {PLACEMENT_TOO_LARGE, "Destination address too large"}};
    for (const auto& c : cases) {
        SetUp();
        EXPECT_THROW(refuse_placement(record_addr, c.verdict), fake::halted);
        EXPECT_EQ(fake::state().halts, 1);
        // Rows cut to 204: the frame ends on the last of them, the message two rows above.
        EXPECT_EQ(row(201), c.message);
        EXPECT_EQ(row(203), " -- System halted");
        EXPECT_EQ(record->screen.cursor_row, 203);
        for (const auto& r : boot::stale_ranges)
            for (uint32_t i = 0; i < r.length; ++i)
                ASSERT_EQ(*fake::at(record_addr + r.offset + i), 0) << std::hex << r.offset + i;
        const uint32_t after = record_addr + sizeof *record;
        for (uint32_t a = after; a < after + 0x1000; ++a)
            ASSERT_EQ(*fake::at(a), planted) << "written beyond the record at " << std::hex << a;
        EXPECT_EQ(boot_record_ptr, 0u);
        EXPECT_EQ(console_vram_base | console_crtc_port | console_lines | console_cols, 0u);
        EXPECT_EQ(heap_start | heap_end | heap_next | heap_live_count, 0u);
    }
}

}  // namespace
