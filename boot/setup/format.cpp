// The setup's formatter; see format.h.
#include "format.h"

#include "console.h"
#include "boot_string.h"

namespace {

const char digit_table[] = "0123456789ABCDEF";

// With end null (fmt_vformat), output is never at its end.
bool at_end(const fmt_out& o) { return o.end && o.pos >= o.end; }

void put(fmt_out& o, char c) {
    if (!at_end(o)) *o.pos++ = c;
    // count grows even for dropped characters, so the bounded call can return the full length.
    ++o.count;
}

// n copies of c (none for n <= 0); what falls past the end is only counted.
void put_repeat(fmt_out& o, char c, int32_t n) {
    for (; n > 0 && !at_end(o); --n) put(o, c);
    // Once the buffer is full, the rest is added to count in one step instead of one character at
    // a time.
    if (n > 0) o.count += static_cast<uint32_t>(n);
}

// Spaces that pad used characters out to width (none when width is absent or already met).
int32_t padding(int32_t width, uint32_t used) {
    // For example, width 5 with 2 used gives 3; width -1 gives 0.
    return width > 0 && static_cast<uint32_t>(width) > used
               ? static_cast<int32_t>(static_cast<uint32_t>(width) - used)
               : 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits; wraps like the 32-bit number it is.
int32_t read_number(const char*& p) {
    uint32_t v = 0;
    while (is_digit(*p)) v = v * 10 + static_cast<uint32_t>(*p++ - '0');
    return static_cast<int32_t>(v);
}

}  // namespace

void fmt_number(fmt_out& out, uint32_t value, int base, int32_t width, int32_t precision,
                int flags) {
    // Widths and precisions below 0 ask for nothing; count them as 0 so that the arithmetic
    // below never leaves the 32-bit range.
    if (width < 0) width = 0;
    if (precision < 0) precision = 0;

    // '-' overrides '0': left-justified numbers are padded with trailing spaces, never zeros.
    if (flags & flag_left) flags &= ~flag_zero_pad;
    const char fill = (flags & flag_zero_pad) ? '0' : ' ';

    char sign = 0;
    if (flags & flag_signed) {
        if (static_cast<int32_t>(value) < 0) {
            sign = '-';
            // Negating in unsigned arithmetic keeps 0x80000000 as it is, which then prints as
            // 2147483648.
            value = 0u - value;
        } else if (flags & flag_plus) {
            sign = '+';
        } else if (flags & flag_space) {
            sign = ' ';
        }
        // The sign and the 0x or 0 prefix use up width before any padding is counted.
        if (sign) --width;
    }
    if (flags & flag_alternate) {
        if (base == 16)
            width -= 2;
        else if (base == 8)
            width -= 1;
    }

    char digits[12];  // 32 bits in base 8 take 11
    int ndigits = 0;
    // ORing 0x20 lowercases A-F and leaves the digits '0'-'9' as they are.
    const char lower = (flags & flag_lower) ? 0x20 : 0;
    if (value == 0) {
        digits[ndigits++] = '0';
    } else {
        // Digits are stored least significant first and put out in reverse at the end.
        for (; value; value /= static_cast<uint32_t>(base))
            digits[ndigits++] =
                static_cast<char>(digit_table[value % static_cast<uint32_t>(base)] | lower);
    }

    if (precision < ndigits) precision = ndigits;
    // For example, %5.3d of -7: width 4 after the sign, precision 3, width 1 left; the output is "
    // -007".
    width -= precision;

    // Right-justified with spaces: the padding goes before the sign.
    if (!(flags & (flag_zero_pad | flag_left))) {
        put_repeat(out, ' ', width);
        width = 0;
    }
    if (sign) put(out, sign);
    if (flags & flag_alternate) {
        if (base == 8) {
            put(out, '0');
        } else if (base == 16) {
            put(out, '0');
            put(out, (flags & flag_lower) ? 'x' : 'X');
        }
    }
    // Zero padding goes between the sign or prefix and the digits.
    if (!(flags & flag_left)) {
        put_repeat(out, fill, width);
        width = 0;
    }
    put_repeat(out, '0', precision - ndigits);
    while (ndigits) put(out, digits[--ndigits]);
    // Only left justification leaves width here, as trailing spaces.
    put_repeat(out, ' ', width);
}

namespace {

void format_into(fmt_out& out, const char* format, va_list args) {
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            put(out, *p);
            continue;
        }

        int flags = 0;
        // Flags may repeat in any order; p is left on the first character that is not a flag.
        for (bool more = true; more;) {
            switch (*++p) {
                case '-':
                    flags |= flag_left;
                    break;
                case '+':
                    flags |= flag_plus;
                    break;
                case ' ':
                    flags |= flag_space;
                    break;
                case '#':
                    flags |= flag_alternate;
                    break;
                case '0':
                    flags |= flag_zero_pad;
                    break;
                default:
                    more = false;
                    break;
            }
        }

        int32_t width = -1;
        if (is_digit(*p)) {
            width = read_number(p);
        } else if (*p == '*') {
            ++p;
            width = va_arg(args, int32_t);
            // A negative '*' width means left justification with its magnitude.
            if (width < 0) {
                width = static_cast<int32_t>(0u - static_cast<uint32_t>(width));
                flags |= flag_left;
            }
        }

        int32_t precision = -1;
        if (*p == '.') {
            ++p;
            if (is_digit(*p)) {
                precision = read_number(p);
            } else if (*p == '*') {
                ++p;
                precision = va_arg(args, int32_t);
                // A negative '*' precision counts as 0, as does a '.' with nothing after it.
                if (precision < 0) precision = 0;
            } else {
                precision = 0;
            }
        }

        char qualifier = 0;
        if (*p == 'h' || *p == 'l' || *p == 'L') qualifier = *p++;

        int base = 10;
        switch (*p) {
            case 'c': {
                if (!(flags & flag_left)) put_repeat(out, ' ', padding(width, 1));
                put(out, static_cast<char>(va_arg(args, uint32_t)));
                if (flags & flag_left) put_repeat(out, ' ', padding(width, 1));
                continue;
            }
            case 's': {
                const char* s = va_arg(args, const char*);
                uint32_t len =
                    str_length_max(s, precision < 0 ? ~size_t{0} : static_cast<size_t>(precision));
                int32_t pad = padding(width, len);
                if (!(flags & flag_left)) put_repeat(out, ' ', pad);
                for (uint32_t i = 0; i < len; ++i) put(out, s[i]);
                if (flags & flag_left) put_repeat(out, ' ', pad);
                continue;
            }
            case 'p':
                // Without a width, %p gives 8 zero-padded upper-case hex digits, for example
                // 00001A2B.
                if (width == -1) {
                    width = 8;
                    flags |= flag_zero_pad;
                }
                fmt_number(out, va_arg(args, uint32_t), 16, width, precision, flags);
                continue;
            case 'n':
                *va_arg(args, int32_t*) = static_cast<int32_t>(out.count);
                continue;
            case '%':
                put(out, '%');
                continue;
            case 'o':
                base = 8;
                break;
            case 'x':
                flags |= flag_lower;
                base = 16;
                break;
            case 'X':
                base = 16;
                break;
            case 'd':
            case 'i':
                flags |= flag_signed;
                break;
            case 'u':
                break;
            case '\0':
                put(out, '%');
                // A '%' at the end of format is put out as it stands. The return keeps the loop's
                // ++p from stepping past the NUL.
                return;
            default:
                put(out, '%');
                put(out, *p);
                // An unknown conversion is put out with its '%'; any flags, width or precision
                // before it are dropped.
                continue;
        }

        uint32_t value = va_arg(args, uint32_t);
        if (qualifier == 'h') {
            // For example, 0xffff gives -1 with %hd and 65535 with %hu.
            value = (flags & flag_signed)
                        ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value)))
                        : static_cast<uint16_t>(value);
        }
        fmt_number(out, value, base, width, precision, flags);
    }
}

}  // namespace

int fmt_vformat(char* buffer, const char* format, va_list args) {
    // A null end places no bound, so the caller's buffer must hold everything.
    fmt_out out{buffer, nullptr, 0};
    format_into(out, format, args);
    *out.pos = '\0';
    return static_cast<int>(out.pos - buffer);
}

int fmt_vformat_bounded(char* buffer, uint32_t size, const char* format, va_list args) {
    // The end sits one byte before the buffer's end, so the NUL always fits.
    fmt_out out{buffer, buffer + size - 1, 0};
    format_into(out, format, args);
    *out.pos = '\0';
    // This may exceed size - 1 when the text was cut.
    return static_cast<int>(out.count);
}

int fmt_to_buffer(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = fmt_vformat(buffer, format, args);
    va_end(args);
    return n;
}

namespace {

// A static, not a local: a kilobyte on the stack would be more than the whole room the setup
// keeps for its stack (setup_layout.h). fmt_print is never re-entered: nothing prints from an
// interrupt handler, and its arguments are formatted before it runs.
char fmt_print_buffer[fmt_print_buffer_size];

}  // namespace

int fmt_print(const char* format, ...) {
    char* const buffer = fmt_print_buffer;
    va_list args;
    va_start(args, format);
    // con_puts prints only the stored text, so a cut text returns more than it printed.
    int n = fmt_vformat_bounded(buffer, fmt_print_buffer_size, format, args);
    va_end(args);
    con_puts(buffer);
    return n;
}
