#include "entry_doubles.h"

extern "C" {

const uint32_t pm_part_move_bytes = doubles::move_bytes;

void load_boot_gdt(const gdt_pointer* pointer) {
    ++doubles::gdt_loads.loads;
    // Copied by value so tests can check base and limit afterwards.
    doubles::gdt_loads.pointer = *pointer;
}

}  // extern "C"

namespace doubles {

gdt_load_record gdt_loads;

void reset() { gdt_loads = gdt_load_record{}; }

}  // namespace doubles
