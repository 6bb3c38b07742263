// The firmware console: every message of the stub goes out here, unbuffered.
#include "efi_console.h"

#include "efi_context.h"

// ConOut sits in a 64-bit context slot whose low half is the 32-bit protocol address, and
// OutputString takes that protocol as its first argument.
efi_status console_out_utf16(const efi_char16* text) {
    efi_simple_text_output_protocol* out = reinterpret_cast<efi_simple_text_output_protocol*>(
        static_cast<uintptr_t>(active_efi_context->ConOut));
    return efi_call(out->OutputString, out, text);
}

void console_print_ascii(const char* text) {
    // Each byte is widened unsigned, so a byte above 0x7f becomes the UTF-16 unit of the same
    // value.
    static constexpr efi_char16 carriage_return[2] = {'\r', 0};
    for (; *text != '\0'; ++text) {
        const efi_char16 one[2] = {static_cast<uint8_t>(*text), 0};
        if (*text == '\n') {
            console_out_utf16(carriage_return);
        }
        console_out_utf16(one);
    }
}
