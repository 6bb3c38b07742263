// Names for the cases of a parameterised test: the case's index, then its own text (a command
// line, a format) with every run of characters outside [A-Za-z0-9] made one '_', cut at 40
// characters. The index keeps two cases of the same text apart; the names stay the same from
// build to build (no addresses, no object dumps).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline std::string case_name(size_t index, std::string_view text) {
    std::string name = std::to_string(index);
    bool gap = true;
    for (const char c : text) {
        if (name.size() >= 40) {
            break;
        }
        const bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (word) {
            if (gap) {
                name += '_';
            }
            name += c;
        }
        gap = !word;
    }
    return name;
}
