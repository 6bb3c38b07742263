// The stack protector's failure routine. zlib's inflate objects are built with the stack
// protector: a protected function whose canary (at %gs:0x14, GS borrowed while zlib runs)
// changed calls this before it would return.
#include "fatal.h"

#pragma GCC visibility push(hidden)

extern "C" [[noreturn]] void __stack_chk_fail_local() { fatal_error("Decoder stack corrupted"); }

#pragma GCC visibility pop
