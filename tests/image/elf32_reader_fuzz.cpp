// Feeds arbitrary bytes to the joiner's ELF reader: it must either parse them or refuse them
// with a join_error, never read outside the buffer.
#include "part_elf.h"
#include "join_error.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    try {
        const auto f = image::part_elf::parse("fuzz.elf", bytes);
        (void)f.symbol("payload_start");
        (void)f.segments().size();
    } catch (const image::join_error&) {
    }
    return 0;
}
