// The loader's one way to fail: print the message framed by blank lines and a halt notice on
// the text console (when there is one) and halt for good with interrupts off.
#pragma once

#include "console.h"

#pragma GCC visibility push(hidden)

extern "C" [[noreturn]] void fatal_error(const char* message);

// fatal_error on the screen given instead of the console globals' (for the start-up, which
// refuses before those globals exist).
[[noreturn]] void fatal_error_on(const text_screen& screen, const char* message);

#pragma GCC visibility pop
