// Writes `key=value` lines to a character sink: numbers in hex with "0x", text with the bytes
// outside 0x20-0x7e (and the backslash) written as \xNN. No heap, no static pointer data, so it
// runs unchanged in the kernel (position-independent, before anything is mapped) and on the
// host in tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct report_writer {
    void (*put)(void* ctx, char c);
    void* ctx;

    void chr(char c) { put(ctx, c); }
    void str(const char* s);
    void hex_digits(uint64_t v);                  // 0x followed by the digits, no leading zeros
    void line(const char* s);                     // s and a newline
    void key(const char* k);                      // k and '='
    void key_indexed(const char* k, unsigned n);  // k.n=
    void hex(const char* k, uint64_t v);          // k=0x..
    void text(const char* k, const char* s, size_t max);    // escaped, stops at NUL or max
    void bytes(const char* k, const uint8_t* p, size_t n);  // two hex digits per byte
};
