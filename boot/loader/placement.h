// Where the loader may go, decided by the start-up before it moves itself: choose_load_address
// (placement.S) computes the load address from the run address and the record's
// kernel_alignment, and refuse_placement stops the boot when there is none.
#pragma once

#include <stdint.h>

#include "start_layout.h"

#pragma GCC visibility push(hidden)

constexpr const char misaligned_destination_message[] =
    "Destination address inappropriately aligned";
constexpr const char destination_too_large_message[] = "Destination address too large";

extern "C" {

// Register interface, described in placement.S.
void choose_load_address();

// Stops the boot for a verdict of choose_load_address other than PLACEMENT_OK: clears the
// record's stale fields and shows the verdict's message on the screen the record describes,
// framed as fatal_error frames it; halts. It runs before the move, in place, on a stack in the
// loaded payload: it uses no loader global and writes only the record (its stale fields and
// cursor) and the text screen.
[[noreturn]] void refuse_placement(uint32_t record, uint32_t verdict);
}

#pragma GCC visibility pop
