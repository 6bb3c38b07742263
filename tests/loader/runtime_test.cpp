// The loader runtime on the fake machine: bump heap, text console, fatal_error.
#include <gtest/gtest.h>

#include <cstring>

#include <boot/boot_params.h>

#include "console.h"
#include "fake_machine.h"
#include "fatal.h"
#include "heap.h"
#include "unpack.h"

namespace {

// One page above the work area, so heap blocks stay clear of anything placed there.
constexpr uint32_t heap_base = fake::work_area + 0x1000;

class loader_heap_test : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        heap_start = heap_base;
        heap_end = heap_base + heap_size;
    }
    // A failed allocation gives a null pointer, which shows as address 0.
    uint32_t alloc(int32_t size) { return fake::addr(heap_alloc(size)); }
};

TEST_F(loader_heap_test, zero_size_block_is_aligned_and_live) {
    EXPECT_EQ(alloc(3), heap_base);
    // Sizes round up to 4 bytes, and a zero-size block still takes a place and counts as live.
    EXPECT_EQ(alloc(0), heap_base + 4);
    EXPECT_EQ(heap_live_count, 2u);
}

TEST_F(loader_heap_test, block_must_end_below_heap_end) {
    struct {
        int32_t size;
        bool fits;
    } cases[] = {{static_cast<int32_t>(heap_size) - 1, true},
                 {static_cast<int32_t>(heap_size), false},
                 {-1, false},
                 {0x7fffffff, false}};
    for (const auto& c : cases) {
        // Restarting each case keeps an earlier failure from sticking to the next one.
        heap_next = 0;
        heap_live_count = 0;
        EXPECT_EQ(alloc(c.size) != 0, c.fits) << c.size;
    }
}

TEST_F(loader_heap_test, failure_sticks_until_every_block_is_freed) {
    const uint32_t a = alloc(16);
    // The failed request still moves heap_next beyond heap_end, so even 4 bytes fail while block a
    // lives.
    EXPECT_EQ(alloc(heap_size), 0u);
    EXPECT_EQ(alloc(4), 0u) << "heap_next stays past the end";
    heap_free(reinterpret_cast<void*>(a));
    EXPECT_EQ(heap_live_count, 0u);
    EXPECT_EQ(alloc(4), heap_base);
}

TEST_F(loader_heap_test, block_wrapping_past_the_top_of_memory_fails) {
    // 0xf0000000 + 0x20000000 wraps to 0x10000000, which must not pass as a fit.
    heap_next = 0xf0000000;  // left far past the end by earlier failures
    EXPECT_EQ(alloc(0x20000000), 0u);
}

TEST_F(loader_heap_test, memory_returns_only_when_all_blocks_are_freed) {
    void* a = heap_alloc(8);
    void* b = heap_alloc(8);
    heap_free(a);
    // Freeing a while b lives reuses nothing: the next block follows b at base + 16.
    EXPECT_EQ(alloc(8), heap_base + 16);
    heap_free(b);
    heap_free(b);
    // With no live block left the heap starts again at heap_base.
    EXPECT_EQ(alloc(8), heap_base);
}

class loader_console_test : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        record = reinterpret_cast<boot::boot_params*>(fake::at(fake::work_area));
        std::memset(record, 0, sizeof *record);
        boot_record_ptr = fake::work_area;
        use_screen(0xb8000, 0x3d4, 4, 6);
    }

    void use_screen(uint32_t base, uint32_t port, uint32_t lines, uint32_t cols) {
        console_vram_base = base;
        console_crtc_port = port;
        console_lines = lines;
        console_cols = cols;
        // Mode 7 marks the monochrome buffer at 0xb0000, mode 3 colour.
        record->screen.video_mode = base == 0xb0000 ? 7 : 3;
    }

    std::string row(uint32_t y) const {
        return fake::screen_row(console_vram_base, console_cols, y);
    }
    uint8_t attribute(uint32_t x, uint32_t y) const {
        // Each cell is two bytes, character then attribute, stored row by row.
        return *fake::at(console_vram_base + (y * console_cols + x) * 2 + 1);
    }
    void cursor(uint8_t x, uint8_t y) {
        record->screen.cursor_col = x, record->screen.cursor_row = y;
    }

    boot::boot_params* record = nullptr;
};

TEST_F(loader_console_test, last_column_wraps_and_last_row_scrolls) {
    // From column 3 of row 2, three letters fill row 2 and the other five wrap onto row 3, leaving
    // the cursor at column 5.
    cursor(3, 2);
    console_write("abcdefgh");
    EXPECT_EQ(row(2), std::string("\0\0\0abc", 6));
    EXPECT_EQ(row(3), std::string("defgh\0", 6));
    EXPECT_EQ(record->screen.cursor_col, 5);
    EXPECT_EQ(record->screen.cursor_row, 3);

    // i takes the last cell; moving past it scrolls, so j lands at column 0 of the new last row,
    // which is blanked with spaces.
    console_write("ij");  // fills the last row: scrolls, cursor stays on the last row
    EXPECT_EQ(row(2), "defghi");
    EXPECT_EQ(row(3), "j     ");
    EXPECT_EQ(record->screen.cursor_col, 1);
    EXPECT_EQ(record->screen.cursor_row, 3);
}

TEST_F(loader_console_test, new_line_on_last_row_scrolls_keeping_attributes) {
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 6; ++x) {
            *fake::at(0xb8000 + (y * 6 + x) * 2) = static_cast<uint8_t>('a' + y);
            *fake::at(0xb8000 + (y * 6 + x) * 2 + 1) = static_cast<uint8_t>(0x10 + y);
        }
    cursor(2, 3);
    console_write("\n");
    EXPECT_EQ(row(0), "bbbbbb");
    EXPECT_EQ(attribute(0, 0), 0x11) << "attributes move with their characters";
    EXPECT_EQ(row(3), "      ");
    EXPECT_EQ(attribute(5, 3), 0x13) << "the new last row keeps its attributes";
    EXPECT_EQ(record->screen.cursor_col, 0);
    EXPECT_EQ(record->screen.cursor_row, 3);
}

TEST_F(loader_console_test, control_bytes_are_characters) {
    // Only the new line is interpreted; other control bytes are stored as glyphs.
    console_write("\r\t\b");
    EXPECT_EQ(row(0), std::string("\r\t\b\0\0\0", 6));
}

TEST_F(loader_console_test, hardware_cursor_programmed_once_per_string) {
    cursor(0, 1);
    // Position is row * cols + col = 2 * 6 + 2; index 0x0e takes the high byte and 0x0f the low
    // one, each through the port after the index port.
    console_write("x\nyz");  // ends at column 2 of row 2: position 14
    const std::vector<fake::port_write> expected = {
        {0x3d4, 0x0e}, {0x3d5, 0}, {0x3d4, 0x0f}, {0x3d5, 14}};
    EXPECT_EQ(fake::state().ports, expected);
}

TEST_F(loader_console_test, monochrome_text_memory_and_ports) {
    use_screen(0xb0000, 0x3b4, 25, 80);
    console_write("m");
    EXPECT_EQ(*fake::at(0xb0000), 'm');
    EXPECT_EQ(*fake::at(0xb8000), 0);
    ASSERT_EQ(fake::state().ports.size(), 4u);
    EXPECT_EQ(fake::state().ports[0].port, 0x3b4);
    EXPECT_EQ(fake::state().ports[1].port, 0x3b5);
}

TEST_F(loader_console_test, without_text_screen_nothing_is_touched) {
    struct {
        uint8_t mode;
        uint32_t lines, cols;
    } cases[] = {{0, 0, 0}, {3, 0, 80}};  // none at all; and a record with no rows
    for (const auto& c : cases) {
        fake::reset();
        boot_record_ptr = fake::work_area;
        record->screen.video_mode = c.mode;
        console_vram_base = 0xb8000;
        console_lines = c.lines;
        console_cols = c.cols;
        cursor(1, 1);
        console_write("text\n");
        EXPECT_EQ(*fake::at(0xb8000 + 2 * 81), 0);
        EXPECT_TRUE(fake::state().ports.empty());
        EXPECT_EQ(record->screen.cursor_col, 1);
    }
}

// A record whose screen or cursor does not fit its text buffer. The console keeps the rows
// that fit and starts from the last row or column when the cursor lies beyond them: nothing
// outside the screen changes, up to the end of the adapter ROM area.
struct screen_fit_case {
    const char* name;
    uint8_t mode, lines, cols;
    uint8_t cursor_col, cursor_row;
    uint32_t kept_lines;
};

class loader_console_fit : public loader_console_test,
                           public ::testing::WithParamInterface<screen_fit_case> {};

TEST_P(loader_console_fit, every_write_stays_on_the_screen) {
    const auto& c = GetParam();
    record->screen.video_mode = c.mode;
    record->screen.video_lines = c.lines;
    record->screen.video_cols = c.cols;
    cursor(c.cursor_col, c.cursor_row);
    // console_setup takes mode, rows and columns from the record and keeps only the rows that fit
    // the text buffer.
    console_setup();
    EXPECT_EQ(console_lines, c.kept_lines);
    EXPECT_EQ(console_cols, c.cols);

    constexpr uint8_t guard = 0xa5;
    // Guard bytes cover all text memory up to the end of the ROM area, so any write off the kept
    // screen shows.
    std::memset(fake::at(fake::text_memory), guard, fake::rom_area_end - fake::text_memory);
    console_write("x\ny");  // the new lines scroll whenever the cursor is on the last row

    const uint32_t base = c.mode == 7 ? vram_mono : vram_colour;
    const uint32_t screen_end = base + c.kept_lines * c.cols * 2;
    for (uint32_t a = fake::text_memory; a < fake::rom_area_end; ++a)
        if (a < base || a >= screen_end)
            ASSERT_EQ(*fake::at(a), guard) << "written outside the screen at " << std::hex << a;
    const uint8_t x = record->screen.cursor_col, y = record->screen.cursor_row;
    EXPECT_LT(y, c.kept_lines);
    ASSERT_GE(x, 1);
    EXPECT_EQ(*fake::at(base + (y * c.cols + x - 1) * 2), 'y');
}

INSTANTIATE_TEST_SUITE_P(
    cases, loader_console_fit,
    ::testing::Values(screen_fit_case{"fits", 3, 25, 80, 5, 3, 25},
                      screen_fit_case{"largest_that_fits", 3, 204, 80, 0, 203, 204},
                      screen_fit_case{"rows_beyond_mono_buffer", 7, 255, 80, 0, 254, 204},
                      screen_fit_case{"rows_and_columns_beyond_colour_buffer", 3, 255, 255, 0, 254,
                                      64},
                      screen_fit_case{"cursor_below_last_row", 3, 25, 80, 0, 255, 25},
                      screen_fit_case{"cursor_beyond_last_column", 3, 25, 80, 200, 24, 25},
                      screen_fit_case{"cursor_beyond_both", 7, 25, 80, 255, 255, 25}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(loader_console_test, fatal_error_frames_its_message_and_halts) {
    use_screen(0xb8000, 0x3d4, 25, 80);
    // The fake machine signals the halt by throwing fake::halted, so the test continues after it.
    EXPECT_THROW(fatal_error("it broke"), fake::halted);
    EXPECT_EQ(row(2).substr(0, 8), "it broke");
    EXPECT_EQ(row(4).substr(0, 17), " -- System halted");
    EXPECT_EQ(fake::state().halts, 1);
}

TEST_F(loader_console_test, fatal_error_without_screen_still_halts) {
    // With no rows, no columns and mode 0, fatal_error writes nothing and programs no port, but
    // still halts.
    use_screen(0xb8000, 0x3d4, 0, 0);
    record->screen.video_mode = 0;
    EXPECT_THROW(fatal_error("quiet"), fake::halted);
    EXPECT_EQ(*fake::at(0xb8000), 0);
    EXPECT_TRUE(fake::state().ports.empty());
}

}  // namespace
