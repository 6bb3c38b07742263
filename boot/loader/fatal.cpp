/*
 * Prints a fatal message between blank lines with a halt notice, then calls cpu_halt_forever and
 * never returns.
 */
#include "fatal.h"

#include "machine.h"

extern "C" [[noreturn]] void fatal_error(const char* message) {
    fatal_error_on(console_screen(), message);
}

[[noreturn]] void fatal_error_on(const text_screen& screen, const char* message) {
    text_screen_write(screen, "\n\n");
    text_screen_write(screen, message);
    text_screen_write(screen, "\n\n -- System halted");
    cpu_halt_forever();
}
