#include "placement.h"

#include "console.h"
#include "fatal.h"
#include "unpack.h"

extern "C" [[noreturn]] void refuse_placement(uint32_t record, uint32_t verdict) {
    // The same steps as unpack_kernel takes before its own address checks.
    clear_stale_boot_fields(record);
    fatal_error_on(text_screen_of(record), verdict == PLACEMENT_MISALIGNED
                                               ? misaligned_destination_message
                                               : destination_too_large_message);
}
