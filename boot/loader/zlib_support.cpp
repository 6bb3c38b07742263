// What zlib's inflate objects need from a C library, for the image build only: the memory
// routines the compiler and zlib call, and zlib's default allocator bound to the loader heap
// (the loader always passes its own callbacks; defining these keeps zlib's hosted allocator,
// and the malloc it needs, out of the link). The stack protector's failure routine is in
// stack_guard.cpp.
#include <stddef.h>
#include <stdint.h>

#include "heap.h"

#pragma GCC visibility push(hidden)

extern "C" {

void* memcpy(void* dst, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    while (n >= 4) {
        uint32_t v;
        __builtin_memcpy(&v, s, 4);
        __builtin_memcpy(d, &v, 4);
        d += 4;
        s += 4;
        n -= 4;
    }
    while (n--) *d++ = *s++;
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    if (d <= s || d >= s + n) return memcpy(dst, src, n);
    while (n--) d[n] = s[n];
    return dst;
}

void* memset(void* dst, int value, size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    while (n--) *d++ = static_cast<unsigned char>(value);
    return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
    auto* p = static_cast<const unsigned char*>(a);
    auto* q = static_cast<const unsigned char*>(b);
    for (; n; --n, ++p, ++q)
        if (*p != *q) return *p < *q ? -1 : 1;
    return 0;
}

void* zcalloc(void*, unsigned items, unsigned size) {
    const uint64_t bytes = static_cast<uint64_t>(items) * size;
    return bytes > 0x7fffffff ? nullptr : heap_alloc(static_cast<int32_t>(bytes));
}

void zcfree(void*, void* block) { heap_free(block); }
}

#pragma GCC visibility pop
