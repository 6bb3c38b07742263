#include "heap.h"

extern "C" {

uint32_t heap_start;
uint32_t heap_end;
uint32_t heap_next;
uint32_t heap_live_count;

void* heap_alloc(int32_t size) {
    if (size < 0) return nullptr;
    uint32_t p = heap_next ? heap_next : heap_start;
    p = (p + 3) & ~3u;
    uint32_t end = p + static_cast<uint32_t>(size);
    heap_next = end;
    // A block that wraps past the top of memory is as exhausted as one reaching heap_end.
    if (end < p || end >= heap_end) return nullptr;
    ++heap_live_count;
    return reinterpret_cast<void*>(p);
}

void heap_free(void*) {
    if (--heap_live_count == 0) heap_next = heap_start;
}
}
