// A fresh stand-in machine with a video adapter, and the video step's state as at boot, for
// every test. The setup's own segment is host memory from 0x1000 to 0x10fff, so that the heap's
// segment offsets (from setup_heap_start on) are usable near pointers as in the real setup.
#pragma once

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>

#include "setup_fixture.h"
#include "video.h"
#include "video_model.h"

// The card table as the image holds it, taken before any test changes it.
inline const video_card_entry* initial_cards() {
    static video_card_entry copy[video_card_count];
    static bool taken = false;
    if (!taken) {
        std::memcpy(copy, video_cards, sizeof copy);
        taken = true;
    }
    return copy;
}
static const video_card_entry* const initial_cards_taken = initial_cards();

class video_test : public setup_test {
protected:
    static constexpr uint32_t segment_low = 0x1000;
    static constexpr uint32_t segment_high = 0x11000;
    static constexpr uint32_t heap_end_full = 0xfe00;

    void SetUp() override {
        setup_test::SetUp();
        static void* mapped =
            mmap(reinterpret_cast<void*>(segment_low), segment_high - segment_low,
                 PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        ASSERT_EQ(mapped, reinterpret_cast<void*>(segment_low))
            << "the tests need the setup's segment offsets 0x1000-0x10fff as host addresses";
        std::memset(reinterpret_cast<void*>(segment_low), 0, segment_high - segment_low);

        std::memcpy(video_cards, initial_cards(), sizeof video_cards);
        text_segment = 0;
        saved_screen = {};
        cards_probed[0] = cards_probed[1] = 0;
        adapter_class = mode_cols = mode_rows = restore_wanted = 0;
        std::memset(menu_entry, 0, sizeof menu_entry);
        std::memset(&vbe_info, 0, sizeof vbe_info);
        std::memset(&vbe_mode_info, 0, sizeof vbe_mode_info);

        vm().install();
        setup_heap_end = heap_end_full;
    }

    // The machine as the BIOS leaves it before the setup runs: mode set, screen filled.
    void power_on(uint8_t mode = 3) {
        vm().set_mode(mode);
        vm().fill_screen(80, 25);
    }

    static video_mode_entry row(uint16_t id, uint16_t cols, uint16_t rows) {
        return {id, cols, rows, 0};
    }
};
