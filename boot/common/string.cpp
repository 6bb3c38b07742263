// String and number routines; see boot_string.h for the contracts and the two builds.
#include "boot_string.h"

namespace {

// The hex-digit test the 16-bit build exports; the 32-bit build keeps it internal.
inline int hex_digit(int c) {
    // Used as is_hex_digit in the 16-bit build and as HEX_DIGIT in the 32-bit build, so parse_u64
    // makes the same prefix decision in both.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Any byte that is not a digit or a Latin letter from a to f gives 0xff, which is at least every
// base passed here, so it ends the number in parse_u64. A letter such as 'f' (15) also ends a
// base-10 number, since 15 >= 10.
inline unsigned digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0xff;
}

}  // namespace

extern "C" {

#ifdef BOOT_CODE16
int is_hex_digit(int c) { return hex_digit(c); }
#define HEX_DIGIT is_hex_digit
#else
#define HEX_DIGIT hex_digit
#endif

void* mem_copy(void* dst, const void* src, mem_count n) {
    // Four-byte units first, then the tail, always ascending: a destination at or below its
    // source is never overwritten before it has been read.
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    // Each unit goes through a local copy with __builtin_memcpy, so neither pointer has to be
    // four-byte aligned. With n = 7 there is one unit and then three tail bytes.
    for (mem_count words = n / 4; words; --words) {
        uint32_t v;
        __builtin_memcpy(&v, s, 4);
        __builtin_memcpy(d, &v, 4);
        d += 4;
        s += 4;
    }
    for (mem_count rest = n % 4; rest; --rest) *d++ = *s++;
    return dst;
}

int mem_differs(const void* a, const void* b, mem_count n) {
    auto* p = static_cast<const unsigned char*>(a);
    auto* q = static_cast<const unsigned char*>(b);
    for (; n; --n)
        if (*p++ != *q++) return 1;
    return 0;
}

int str_compare_n(const char* a, const char* b, size_t n) {
    for (; n; --n, ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x != y) return x < y ? -1 : 1;
        // The bytes are equal here, so a NUL means both strings end at the same place.
        if (!x) break;
    }
    return 0;
}

size_t str_length_max(const char* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

size_t str_length(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

uint64_t parse_u64(const char* s, const char** end, unsigned base) {
    // The short-circuit reads s[1] only when s[0] is '0', so an empty string is not read past its
    // NUL.
    const bool has_prefix = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (base == 0) {
        // "0xz" has the prefix but no hex digit after it, so it takes the octal branch. It parses
        // the leading '0', stops at 'x', and returns 0 with *end pointing at the 'x'.
        if (has_prefix && HEX_DIGIT(static_cast<unsigned char>(s[2]))) {
            base = 16;
            s += 2;
        } else if (s[0] == '0') {
            base = 8;
        } else {
            base = 10;
        }
    } else if (base == 16 && has_prefix) {
        // This skip does not check what follows. "0x" alone therefore returns 0 with *end just
        // past the 'x'.
        s += 2;
    }
    uint64_t value = 0;
    for (;; ++s) {
        unsigned d = digit_value(static_cast<unsigned char>(*s));
        if (d >= base) break;
        // The multiply and add wrap modulo 2^64; no overflow is reported.
        value = value * base + d;
    }
    if (end) *end = s;
    return value;
}

const char* find_substring(const char* haystack, const char* needle) {
    size_t needle_len = str_length(needle);
    if (!needle_len) return haystack;
    size_t hay_len = str_length(haystack);
    // Without this guard, hay_len - needle_len would wrap around in size_t and the loop would read
    // past the haystack.
    if (needle_len > hay_len) return nullptr;
    // The bound is inclusive. A haystack of 5 bytes and a needle of 2 try the start positions 0 to
    // 3.
    for (size_t i = 0; i <= hay_len - needle_len; ++i)
        if (!mem_differs(haystack + i, needle, static_cast<mem_count>(needle_len)))
            return haystack + i;
    return nullptr;
}

}  // extern "C"
