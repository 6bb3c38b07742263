#pragma once
// Checks of the host's command arguments, shared by the commands so that every refused value
// is reported the same way: what was given, what is wrong with it and what is accepted.

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_api.h"

// What read_number found in a text.
enum class number_reading { ok, not_a_number, out_of_range };

// The one way a command reads a number, as number_rule says it: decimal, or hexadecimal after
// "0x"; leading zeros change nothing (a leading 0 does not make it octal); no sign, but for a
// minus before a negative value where the range has negative values ("-0" and "+1" are no
// numbers); nothing before or after it. From `low` to `high`; `out` is set only when it is ok.
inline number_reading read_number(const char* text, long long low, long long high, long long& out) {
    bool minus = low < 0 && *text == '-';
    const char* digits = text + minus;
    bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    const char* first = digits + (hex ? 2 : 0);
    // strtoull would skip blanks and take a sign: the digits start right there.
    if (!(hex ? std::isxdigit(static_cast<unsigned char>(*first))
              : std::isdigit(static_cast<unsigned char>(*first))))
        return number_reading::not_a_number;
    char* end = nullptr;
    errno = 0;
    unsigned long long magnitude = std::strtoull(first, &end, hex ? 16 : 10);
    if (*end || (minus && magnitude == 0)) return number_reading::not_a_number;
    if (errno == ERANGE || magnitude > static_cast<unsigned long long>(LLONG_MAX))
        return number_reading::out_of_range;
    long long v = minus ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    if (v < low || v > high) return number_reading::out_of_range;
    out = v;
    return number_reading::ok;
}

// read_number's rule in words, for the messages that refuse a text it does not take.
inline const char* number_rule(long long low) {
    return low < 0 ? "decimal, or hexadecimal after 0x, with a minus only before a negative value"
                   : "decimal, or hexadecimal after 0x, without a sign";
}

// Reads `text` with read_number. Otherwise reports "<what> '<text>' is not a number here
// (<rule>)" or "<what> <text> is out of range", each with "; <low> to <high> accepted" and
// " (<source>)" when the range has a source to name, and gives false.
inline bool number_arg(const char* what, const char* text, long long low, long long high,
                       long long& out, const std::string& source = "") {
    number_reading reading = read_number(text, low, high, out);
    if (reading == number_reading::ok) return true;
    std::string range = std::to_string(low) + " to " + std::to_string(high) + " accepted";
    if (!source.empty()) range += " (" + source + ")";
    if (reading == number_reading::not_a_number)
        host_report(-22, "%s '%s' is not a number here (%s); %s", what, text, number_rule(low),
                    range.c_str());
    else
        host_report(-22, "%s %s is out of range; %s", what, text, range.c_str());
    return false;
}

// Reads "on" or "off"; otherwise reports "<what> '<text>' is neither on nor off".
inline bool on_off_arg(const char* what, const char* text, bool& on) {
    on = std::strcmp(text, "on") == 0;
    if (on || std::strcmp(text, "off") == 0) return true;
    host_report(-22, "%s '%s' is neither on nor off", what, text);
    return false;
}
