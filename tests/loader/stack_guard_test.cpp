// The stack protector's failure routine, reached as zlib's protected code reaches it: this
// file is built with the protector, and a protected function whose canary changed calls
// __stack_chk_fail_local on its way out. The loader's routine must stop with its message.
#include <gtest/gtest.h>

#include <cstring>

#include <boot/boot_params.h>

#include "console.h"
#include "fake_machine.h"

namespace {

// Changes its own canary, the first word above its buffer that holds the value at %gs:0x14.
// Returns false when it finds none (nothing was changed).
__attribute__((noinline, stack_protect)) bool change_own_canary() {
    volatile char buffer[16];
    buffer[0] = 0;
    uint32_t canary;
    asm volatile("movl %%gs:0x14, %0" : "=r"(canary));
    auto* word = reinterpret_cast<volatile uint32_t*>(
        (reinterpret_cast<uintptr_t>(buffer) + sizeof buffer + 3) & ~uintptr_t{3});
    for (int i = 0; i < 8; ++i, ++word)
        if (*word == canary) {
            *word = ~canary;
            return true;
        }
    return false;
}

TEST(loader_stack_guard, changed_canary_stops_with_decoder_message) {
    fake::reset();
    auto* record = reinterpret_cast<boot::boot_params*>(fake::at(fake::work_area));
    std::memset(record, 0, sizeof *record);
    boot_record_ptr = fake::work_area;
    console_vram_base = vram_colour;
    console_crtc_port = crtc_colour;
    console_lines = 25;
    console_cols = 80;
    record->screen.video_mode = 3;

    // Called through a pointer: the compiler takes the function for one that cannot throw
    // (its own declaration of the failure routine says so) and would leave the call outside
    // the handler.
    bool (*volatile change)() = change_own_canary;
    EXPECT_THROW(change(), fake::halted) << "no canary found, or no check made";
    EXPECT_EQ(fake::state().halts, 1);
    EXPECT_EQ(fake::screen_row(vram_colour, 80, 2).substr(0, 24),
              std::string("Decoder stack corrupted\0", 24));
    EXPECT_EQ(fake::screen_row(vram_colour, 80, 4).substr(0, 17), " -- System halted");
}

}  // namespace
