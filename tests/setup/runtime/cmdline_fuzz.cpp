// Fuzzes the command-line finders and the serial options over arbitrary command lines at
// arbitrary places, NUL-terminated or running to the end of their segment.
#include <cstdint>
#include <cstring>

#include "cmdline.h"
#include "console.h"
#include "machine_model.h"
#include "record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static bool ready = false;
    if (!ready) {
        model_reset();
        ready = true;
    }
    machine_model& m = model();
    m.io.clear();
    m.teletype.clear();
    m.uarts.clear();
    m.uarts[0x3f8];

    // First byte: the paragraph offset and whether the text ends in a NUL; the rest: the text,
    // placed at the end of segment 0xf000's reach when it is not terminated.
    const uint32_t offset = data[0] & 0xf;
    const bool terminated = data[0] & 0x10;
    const uint8_t* text = data + 1;
    size_t len = size - 1;
    if (len > 0xfff0) len = 0xfff0;
    const uint32_t at = terminated ? 0x10000 + offset : 0xf0000 + 0x10000 - len;
    std::memset(m.memory.data() + 0xf0000, 'a', 0x10000);
    std::memcpy(m.memory.data() + at, text, len);
    if (terminated) m.memory[at + len] = 0;

    char small[5], big[64];
    int n = cmdline_get_value(at, "console", small, sizeof small);
    if (n >= 0 && std::strlen(small) != static_cast<size_t>(n < 4 ? n : 4)) __builtin_trap();
    cmdline_get_value(at, "earlyprintk", big, sizeof big);
    if (std::strlen(big) >= sizeof big) __builtin_trap();
    int pos = cmdline_has_flag(at, "debug");
    if (pos > 0 && std::memcmp(m.memory.data() + at + pos - 1, "debug", 5) != 0) __builtin_trap();

    serial_console_port = 0;
    setup_record.hdr.cmd_line_ptr = at;
    serial_console_from_cmdline();
    return 0;
}
