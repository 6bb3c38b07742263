// String and number routines of the boot code. One source, two builds with one behaviour: the
// 32-bit build in the protected-mode part (loader and EFI stub) and the 16-bit build in the
// real-mode setup (compiled with BOOT_CODE16 defined). In the 16-bit build every address is an
// offset in the setup's segment (sources through DS, destinations through ES, both the setup's
// segment) and the counts of mem_copy and mem_differs are 16-bit, so a range must lie inside
// that segment. Freestanding: no hosted header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef BOOT_CODE16
typedef uint16_t mem_count;
#else
typedef uint32_t mem_count;
#endif

extern "C" {

// Copies n bytes in ascending address order, n / 4 four-byte units and then the rest; correct
// for disjoint ranges and for a destination at or below its source. Returns the destination.
void* mem_copy(void* dst, const void* src, mem_count n);

// 0 when the n bytes of a and b agree, 1 at the first difference. Callers pass n >= 1.
int mem_differs(const void* a, const void* b, mem_count n);

// Compares at most n bytes as unsigned values: -1 or +1 at the first difference, 0 at a NUL
// common to both, after n equal bytes, or for n = 0.
int str_compare_n(const char* a, const char* b, size_t n);

// Length of s, but at most max.
size_t str_length_max(const char* s, size_t max);

// Number of bytes before the NUL.
size_t str_length(const char* s);

// Parses an unsigned number. Base 0: "0x"/"0X" and a hex digit select 16 (prefix skipped), a
// leading '0' selects 8 (read as a digit), otherwise 10. Base 16 skips a leading "0x"/"0X"
// whatever follows. Digits accumulate in 64 bits, wrapping; the first byte that is no digit of
// the base ends the number and is stored in *end when end is given.
uint64_t parse_u64(const char* s, const char** end, unsigned base);

// First occurrence of needle in haystack, or null. An empty needle gives the haystack.
const char* find_substring(const char* haystack, const char* needle);

#ifdef BOOT_CODE16
// 1 for '0'-'9', 'a'-'f', 'A'-'F', else 0.
int is_hex_digit(int c);
#endif

}  // extern "C"
