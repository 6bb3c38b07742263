// The setup heap: a bump region from the end of the setup's uninitialised data up to
// setup_heap_end. Blocks start on even segment offsets and are never given back one by one;
// the video step resets the whole heap once before its first take.
#pragma once

#include <stdint.h>

// Segment offset where the heap begins: the end of the setup's uninitialised data, the value
// the image's heap_end_ptr holds. The link stops when the setup's statics reach past it.
constexpr uint32_t setup_heap_start = 0x5400;

// Segment offset of the next free byte and of the heap's end. Both start at setup_heap_start
// from the image itself (initialised data, not the cleared area), so the heap is empty until
// the main sequence sets the end from a loader that allows a heap.
extern uint32_t setup_heap_next;
extern uint32_t setup_heap_end;

// setup_heap_end - setup_heap_next as a signed number; negative when a loader's heap end lies
// below the heap's start. Callers compare it with what they need before every take.
int32_t heap_free_bytes();

// Takes n bytes at setup_heap_next rounded up to even and returns that segment offset. Makes
// no test against the end: heap_free_bytes comes first.
uint32_t heap_take(uint32_t n);

// Makes the whole heap free again.
void heap_reset();
