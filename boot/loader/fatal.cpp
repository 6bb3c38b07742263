#include "fatal.h"

#include "console.h"
#include "machine.h"

extern "C" [[noreturn]] void fatal_error(const char* message) {
    console_write("\n\n");
    console_write(message);
    console_write("\n\n -- System halted");
    cpu_halt_forever();
}
