// The loader's bump heap: blocks come from [heap_start, heap_end) in ascending order and the
// whole heap comes back at once when the last live block is freed. No bookkeeping beyond
// heap_next and heap_live_count; nothing is printed on exhaustion, callers report it.
#pragma once

#include <stdint.h>

#pragma GCC visibility push(hidden)

extern "C" {

constexpr uint32_t heap_size = 0x8000;

extern uint32_t heap_start;       // first byte of the heap
extern uint32_t heap_end;         // heap_start + heap_size
extern uint32_t heap_next;        // next free byte, 0 = heap not used yet
extern uint32_t heap_live_count;  // blocks handed out and not yet freed

// A 4-byte aligned block of at least size bytes, or null (size negative, or the block would
// not end below heap_end). A failed request still advances heap_next, so every later request
// fails too until all live blocks are freed.
void* heap_alloc(int32_t size);

// Gives a block back; the block's address is not examined. The last free rewinds the heap.
void heap_free(void* block);
}

#pragma GCC visibility pop
