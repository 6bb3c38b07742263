// The setup heap; see heap.h.
#include "heap.h"

// In .data on purpose: the image supplies the start values, the entry's clearing does not.
__attribute__((section(".data"))) uint32_t setup_heap_next = setup_heap_start;
__attribute__((section(".data"))) uint32_t setup_heap_end = setup_heap_start;

int32_t heap_free_bytes() { return static_cast<int32_t>(setup_heap_end - setup_heap_next); }

uint32_t heap_take(uint32_t n) {
    uint32_t start = (setup_heap_next + 1) & ~uint32_t{1};
    setup_heap_next = start + n;
    return start;
}

void heap_reset() { setup_heap_next = setup_heap_start; }
