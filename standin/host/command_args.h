#pragma once
// Checks of the host's command arguments, shared by the commands so that every refused value
// is reported the same way: what was given, what is wrong with it and what is accepted.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_api.h"

// Reads `text` as a whole number, decimal or hexadecimal after "0x" (a leading 0 does not
// make it octal), from `low` to `high`. Otherwise reports "<what> '<text>' is not a number" or
// "<what> <text> is out of range", each with "; <low> to <high> accepted" and " (<source>)"
// when the range has a source to name, and gives false.
inline bool number_arg(const char* what, const char* text, long long low, long long high,
                       long long& out, const std::string& source = "") {
    std::string range = std::to_string(low) + " to " + std::to_string(high) + " accepted";
    if (!source.empty()) range += " (" + source + ")";
    const char* digits = text + (*text == '-' || *text == '+');
    int base = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') ? 16 : 10;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, base);
    // strtoll would skip blanks and take "0x" alone as 0; a number starts with a digit.
    bool digit_first = base == 16 ? std::strchr("0123456789abcdefABCDEF", digits[2]) && digits[2]
                                  : digits[0] >= '0' && digits[0] <= '9';
    if (!digit_first || *end) {
        host_report(-22, "%s '%s' is not a number; %s", what, text, range.c_str());
        return false;
    }
    if (errno == ERANGE || v < low || v > high) {
        host_report(-22, "%s %s is out of range; %s", what, text, range.c_str());
        return false;
    }
    out = v;
    return true;
}

// Reads "on" or "off"; otherwise reports "<what> '<text>' is neither on nor off".
inline bool on_off_arg(const char* what, const char* text, bool& on) {
    on = std::strcmp(text, "on") == 0;
    if (on || std::strcmp(text, "off") == 0) return true;
    host_report(-22, "%s '%s' is neither on nor off", what, text);
    return false;
}
