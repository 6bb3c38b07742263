/*
 * Backs the fake machine. reset maps and clears the fixed low-memory ranges and zeroes the
 * loader's globals. The extern "C" functions stand in for the loader's port and CPU primitives,
 * recording each use in one shared machine_state.
 */
#include "fake_machine.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "heap.h"

namespace fake {
namespace {

machine_state the_state;
bool mapped = false;

}  // namespace

bool map_fixed(uint32_t address, uint32_t size) {
    void* p =
        mmap(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), size, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // MAP_FIXED_NOREPLACE fails on a taken range, and comparing the address also rejects a mapping
    // placed elsewhere.
    return p != MAP_FAILED && addr(p) == address;
}

void reset() {
    if (!mapped) {
        // Mapping happens only on the first reset. Later resets only clear, and only the text and
        // ROM range, not the work area.
        if (!map_fixed(text_memory, rom_area_end - text_memory) ||
            !map_fixed(work_area, work_area_size)) {
            std::fprintf(stderr, "fake machine: cannot map low memory\n");
            std::abort();
        }
        mapped = true;
    }
    std::memset(at(text_memory), 0, rom_area_end - text_memory);
    the_state = machine_state{};
    heap_start = heap_end = heap_next = heap_live_count = 0;
    boot_record_ptr = 0;
    console_vram_base = console_crtc_port = console_lines = console_cols = 0;
}

machine_state& state() { return the_state; }

uint8_t* at(uint32_t address) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

std::string screen_row(uint32_t base, uint32_t cols, uint32_t y) {
    std::string row;
    // Cells are two bytes, character then attribute, so cell (x, y) starts at base + (y*cols +
    // x)*2. With 80 columns, row 1 starts 160 bytes in.
    for (uint32_t x = 0; x < cols; ++x) row += static_cast<char>(*at(base + (y * cols + x) * 2));
    return row;
}

}  // namespace fake

extern "C" {

void port_out8(uint16_t port, uint8_t value) { fake::the_state.ports.push_back({port, value}); }

[[noreturn]] void cpu_halt_forever() {
    ++fake::the_state.halts;
    // The throw unwinds to the test, which keeps [[noreturn]] true without stopping the process.
    throw fake::halted{};
}

uint16_t cpu_borrow_gs() {
    ++fake::the_state.gs_borrowed;
    ++fake::the_state.gs_borrows;
    return 0x2b;
}

void cpu_restore_gs(uint16_t selector) {
    // Only the selector that cpu_borrow_gs hands out closes a borrow; any other selector leaves
    // gs_borrowed above zero for the test to see.
    if (selector == 0x2b) --fake::the_state.gs_borrowed;
}
}
