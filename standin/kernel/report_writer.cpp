/*
 * Formats each report line through chr, which passes every character straight to the put callback
 * with ctx; nothing is buffered.
 */
#include "report_writer.h"

namespace {

// v must be 0 to 15; digits are lowercase.
char hex_char(unsigned v) { return static_cast<char>(v < 10 ? '0' + v : 'a' + v - 10); }

}  // namespace

void report_writer::str(const char* s) {
    while (*s) chr(*s++);
}

void report_writer::hex_digits(uint64_t v) {
    chr('0');
    chr('x');
    int shift = 60;
    while (shift > 0 && ((v >> shift) & 0xf) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) chr(hex_char(static_cast<unsigned>(v >> shift) & 0xf));
}

void report_writer::line(const char* s) {
    str(s);
    chr('\n');
}

void report_writer::key(const char* k) {
    str(k);
    chr('=');
}

void report_writer::key_indexed(const char* k, unsigned n) {
    str(k);
    chr('.');
    char digits[12];
    int count = 0;
    // Digits are collected least significant first and sent in reverse. The do/while makes 0 print
    // "0".
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n);
    while (count) chr(digits[--count]);
    chr('=');
}

void report_writer::hex(const char* k, uint64_t v) {
    key(k);
    hex_digits(v);
    chr('\n');
}

void report_writer::text(const char* k, const char* s, size_t max) {
    key(k);
    for (size_t i = 0; i < max && s[i]; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The backslash is escaped too, so every backslash in the output begins a \xNN escape.
        if (c >= 0x20 && c <= 0x7e && c != '\\') {
            chr(static_cast<char>(c));
        } else {
            chr('\\');
            chr('x');
            chr(hex_char(c >> 4));
            chr(hex_char(c & 0xf));
        }
    }
    chr('\n');
}

void report_writer::bytes(const char* k, const uint8_t* p, size_t n) {
    key(k);
    for (size_t i = 0; i < n; i++) {
        chr(hex_char(p[i] >> 4));
        chr(hex_char(p[i] & 0xf));
    }
    chr('\n');
}
