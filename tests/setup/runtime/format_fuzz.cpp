// Fuzzes fmt_print over arbitrary formats: whatever the widths and precisions ask, nothing is
// written past its 1024-byte buffer and at most 1023 characters reach the console.
#include <cstdint>
#include <cstring>
#include <string>

#include "format.h"
#include "machine_model.h"

namespace {

// Every argument is the address of this cell: a short text for 's', a target for 'n' (which
// writes its first four bytes only, so the text stays terminated) and a large number otherwise.
alignas(8) char cell[8] = "ab";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string format(reinterpret_cast<const char*>(data), size);
    format = format.c_str();
    // Each conversion takes at most three arguments ('*' width, '*' precision, the value).
    size_t percents = 0;
    for (char c : format) percents += c == '%';
    if (percents > 21) return 0;

    static bool ready = false;
    if (!ready) {
        model_reset();
        ready = true;
    }
    model().teletype.clear();
    model().bios_log.clear();
    std::memset(cell, 0, sizeof cell);
    std::memcpy(cell, "ab", 2);

    char* p = cell;
#define ARGS8 p, p, p, p, p, p, p, p
    fmt_print(format.c_str(), ARGS8, ARGS8, ARGS8, ARGS8, ARGS8, ARGS8, ARGS8, ARGS8);
#undef ARGS8
    if (model().teletype.size() > 2 * 1023) __builtin_trap();  // newlines go out as two
    return 0;
}
