// The loader's one way to fail: print the message framed by blank lines and a halt notice on
// the text console (when there is one) and halt for good with interrupts off.
#pragma once

#pragma GCC visibility push(hidden)

extern "C" [[noreturn]] void fatal_error(const char* message);

#pragma GCC visibility pop
