// Fuzzes the payload path of unpack_kernel on the fake machine: any input must either unpack
// or halt with a message, and nothing may be written outside the output area (a relocated
// field at its very end excepted: it spans 4 bytes past the end).
//
// Input: the payload; the output length is taken from its last four bytes (the gzip size
// field, as the build makes them agree), bounded to keep runs small.
#include <stddef.h>
#include <stdint.h>

#include <cstring>

#include <sanitizer/asan_interface.h>

#include <boot/boot_params.h>

#include "fake_machine.h"
#include "unpack.h"

namespace {

constexpr uint32_t record_addr = fake::work_area;
constexpr uint32_t output_addr = fake::work_area + 0x200000;
constexpr uint32_t payload_addr = fake::work_area + 0x600000;
constexpr uint32_t heap_addr = fake::work_area + 0xc00000;
constexpr uint32_t max_output = 0x100000;
constexpr uint32_t guard = 0x1000;
constexpr uint8_t guard_byte = 0xa5;

bool clean(uint32_t from, uint32_t to) {
    for (uint32_t a = from; a < to; ++a)
        if (*fake::at(a) != guard_byte) return false;
    return true;
}

// A halt leaves the loader's frames by an exception. AddressSanitizer clears the redzones of
// frames left that way only where it knows the stack's bounds, which it does not under
// user-mode emulation (it warns "ignoring requested __asan_handle_no_return"); the stale
// redzones then trip libFuzzer's own later use of that stack. Everything below the catching
// frame is dead: clear its shadow as the sanitizer would have.
__attribute__((noinline)) void clear_left_frames() {
    constexpr uintptr_t depth = 0x10000;  // far more than the loader's deepest call chain
    const uintptr_t below = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    __asan_unpoison_memory_region(reinterpret_cast<void*>(below - depth), depth);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    fake::reset();
    auto* record = reinterpret_cast<boot::boot_params*>(fake::at(record_addr));
    std::memset(record, 0, sizeof *record);
    record->screen.video_mode = 3;
    record->screen.video_cols = 80;
    record->screen.video_lines = 25;

    uint32_t output_length = 0;
    if (size >= 4) std::memcpy(&output_length, data + size - 4, 4);
    output_length %= max_output + 1;

    std::memcpy(fake::at(payload_addr), data, size);
    std::memset(fake::at(output_addr - guard), guard_byte, output_length + 2 * guard);
    try {
        unpack_kernel(record_addr, heap_addr, payload_addr, static_cast<uint32_t>(size),
                      output_addr, output_length);
    } catch (const fake::halted&) {
        clear_left_frames();
    }
    const uint32_t end = output_addr + output_length;
    if (!clean(output_addr - guard, output_addr) || !clean(end + 4, end + guard)) __builtin_trap();
    return 0;
}
