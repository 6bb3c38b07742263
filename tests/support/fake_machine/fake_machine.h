// A fake machine for host builds of the loader: low memory mapped at the addresses the loader
// uses (text memory at 0xB0000-0xBFFFF and the adapter ROM area above it up to 0xDFFFF, so
// that a write past a text buffer lands where a test sees it; a work area for output and
// heap), port writes recorded, the final halt turned into an exception, GS borrowing counted.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace fake {

struct port_write {
    uint16_t port;
    uint8_t value;
    bool operator==(const port_write&) const = default;
};

// Thrown by the halt; what was printed before it stays in the fake text memory.
struct halted {};

constexpr uint32_t text_memory = 0xb0000;  // mono at 0xB0000, colour at 0xB8000
constexpr uint32_t text_memory_size = 0x10000;
constexpr uint32_t rom_area_end = 0xe0000;  // mapped and cleared with the text memory
constexpr uint32_t work_area = 0x10000000;  // 8 KiB aligned, well below the heap limit
constexpr uint32_t work_area_size = 0x01000000;

struct machine_state {
    std::vector<port_write> ports;
    int gs_borrowed = 0;  // borrows not yet given back
    int gs_borrows = 0;   // borrows in total
    int halts = 0;
};

// Maps the fixed regions once (aborts when they cannot be had), clears them, the loader's
// globals and the recorded state.
void reset();
machine_state& state();

uint8_t* at(uint32_t address);
inline uint32_t addr(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Characters of row y of a text screen of cols columns at base.
std::string screen_row(uint32_t base, uint32_t cols, uint32_t y);

// Maps [address, address + size) fixed; false when the range is taken.
bool map_fixed(uint32_t address, uint32_t size);

}  // namespace fake
