// Formatted output of the setup: a fixed subset of printf conversions over 32-bit arguments
// (integers, characters passed as integers, near pointers).
//
// Conversions c s p n % o x X d i u; flags - + space # 0; width and precision as digits or
// '*'; qualifiers h (16-bit numbers), l and L (no effect). Any other conversion character is
// output after a '%'.
#pragma once

#include <stdarg.h>
#include <stdint.h>

// Flags that fmt_vformat builds for each conversion and hands to fmt_number.
constexpr int flag_zero_pad = 0x01;
constexpr int flag_signed = 0x02;
constexpr int flag_plus = 0x04;
constexpr int flag_space = 0x08;
constexpr int flag_left = 0x10;
constexpr int flag_lower = 0x20;
constexpr int flag_alternate = 0x40;

// Size of fmt_print's buffer, the terminating NUL included.
constexpr uint32_t fmt_print_buffer_size = 1024;

// Where formatted text goes: the next byte to write, and the end past which nothing is
// written (null: no end; the caller's buffer holds the whole text). count counts every
// character formatted, whether it was stored or cut off at the end.
struct fmt_out {
    char* pos;
    char* end;
    uint32_t count;
};

// Writes one number: value in base 8, 10 or 16 padded to width, with at least precision digits
// (width and precision -1 when absent), as flags ask. Stores no NUL.
void fmt_number(fmt_out& out, uint32_t value, int base, int32_t width, int32_t precision,
                int flags);

// Formats into buffer, which must hold the whole text and its NUL. Returns the number of
// characters stored before the NUL it always stores.
int fmt_vformat(char* buffer, const char* format, va_list args);

// As fmt_vformat, but stores at most size - 1 characters and the NUL (size >= 1); the text is
// cut at the buffer's end. Returns the number of characters formatted, stored or not.
int fmt_vformat_bounded(char* buffer, uint32_t size, const char* format, va_list args);

// fmt_vformat over the arguments after format.
int fmt_to_buffer(char* buffer, const char* format, ...);

// Formats into a static 1024-byte buffer and prints it with con_puts; text beyond 1023
// characters is cut. Returns the number of characters formatted (a newline counts once).
int fmt_print(const char* format, ...);
