#pragma once
// Checks of the host's command arguments, shared by the commands so that every refused value
// is reported the same way: what was given, what is wrong with it and what is accepted.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_api.h"

// What read_number found in a text.
enum class number_reading { ok, not_a_number, out_of_range };

// The one reading of a number given to a command: a whole number, decimal or hexadecimal after
// "0x" (a leading 0 does not make it octal, and leading zeros change nothing), with an optional
// sign, nothing before or after it, from `low` to `high`. `out` is set only when it is ok.
inline number_reading read_number(const char* text, long long low, long long high,
                                  long long& out) {
    const char* digits = text + (*text == '-' || *text == '+');
    int base = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') ? 16 : 10;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, base);
    // strtoll would skip blanks and take "0x" alone as 0; a number starts with a digit.
    bool digit_first = base == 16 ? std::strchr("0123456789abcdefABCDEF", digits[2]) && digits[2]
                                  : digits[0] >= '0' && digits[0] <= '9';
    if (!digit_first || *end) return number_reading::not_a_number;
    if (errno == ERANGE || v < low || v > high) return number_reading::out_of_range;
    out = v;
    return number_reading::ok;
}

// Reads `text` with read_number. Otherwise reports "<what> '<text>' is not a number" or
// "<what> <text> is out of range", each with "; <low> to <high> accepted" and " (<source>)"
// when the range has a source to name, and gives false.
inline bool number_arg(const char* what, const char* text, long long low, long long high,
                       long long& out, const std::string& source = "") {
    number_reading reading = read_number(text, low, high, out);
    if (reading == number_reading::ok) return true;
    std::string range = std::to_string(low) + " to " + std::to_string(high) + " accepted";
    if (!source.empty()) range += " (" + source + ")";
    if (reading == number_reading::not_a_number)
        host_report(-22, "%s '%s' is not a number; %s", what, text, range.c_str());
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
