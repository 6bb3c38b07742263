// The boot-parameter record built from firmware (boot_record.cpp) and the load options as its
// command line (utf8_conversion.cpp).
#pragma once

#include <stdint.h>

#include <boot/boot_params.h>

#include "efi.h"
#include "efi_context.h"

#if !__STDC_HOSTED__
#pragma GCC visibility push(hidden)  // see efi.h
#endif

extern "C" {

// Builds a fresh record for the PE path, or returns null after giving back what it took.
boot::boot_params* build_boot_record(efi_boot_context* context);

// The image's load options as a NUL-terminated UTF-8 command line in a page block of its own;
// `*size` receives the block's size in bytes. Null when no block could be had.
char* load_options_to_utf8(efi_loaded_image_protocol* image, uint32_t* size);

// The conversion steps of load_options_to_utf8, on their own for tests:
// number of units that belong to the text (before the first 0 or line feed, at most
// `size_bytes` / 2); bytes to reserve for `count` units, the NUL included; the conversion,
// which writes at most that many bytes (NUL included) and returns the bytes written before
// the NUL.
uint32_t load_option_unit_count(const efi_char16* units, uint32_t size_bytes);
uint32_t utf8_reserve_size(const efi_char16* units, uint32_t count);
uint32_t utf16_to_utf8(const efi_char16* units, uint32_t count, char* out);

}  // extern "C"

#if !__STDC_HOSTED__
#pragma GCC visibility pop
#endif
