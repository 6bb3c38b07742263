// The few library routines the compiler may call on its own in freestanding code.
#include <stddef.h>

extern "C" void* memset(void* d, int c, size_t n) {
    auto* p = static_cast<unsigned char*>(d);
    while (n--) *p++ = static_cast<unsigned char>(c);
    return d;
}

extern "C" void* memcpy(void* d, const void* s, size_t n) {
    auto* p = static_cast<unsigned char*>(d);
    const auto* q = static_cast<const unsigned char*>(s);
    while (n--) *p++ = *q++;
    return d;
}
