// The firmware console (console.cpp).
#pragma once

#include <stdint.h>

#include "efi.h"

#if !__STDC_HOSTED__
#pragma GCC visibility push(hidden)  // see efi.h
#endif

extern "C" {

// ConOut.OutputString(ConOut, text); returns its status.
efi_status console_out_utf16(const efi_char16* text);

// Prints 7-bit text one character per OutputString call; each "\n" goes out as "\r\n".
void console_print_ascii(const char* text);

}  // extern "C"

#if !__STDC_HOSTED__
#pragma GCC visibility pop
#endif
