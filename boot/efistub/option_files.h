// Option files and stub options (option_files.cpp, option_name.cpp).
#pragma once

#include <stdint.h>

#include "efi.h"

#if !__STDC_HOSTED__
#pragma GCC visibility push(hidden)  // see efi.h
#endif

extern "C" {

// Largest byte count asked for in one file read; "efi=nochunk" lifts it.
extern uint32_t chunk_limit;

// Reads the "efi=" list of the command line. Always EFI_SUCCESS.
efi_status scan_efi_options(const char* cmdline);

// Units in an option-file name buffer, terminating 0 included.
constexpr uint32_t option_name_units = 256;

// Converts the name that starts at `p` (just past the option word) into `name`: leading '/' and
// '\' skipped, copied up to NUL, blank or line feed or until 255 units are filled, '/' turned
// into '\', UTF-8 sequences decoded into UTF-16 (a malformed byte becomes U+FFFD), ending in a
// 0 unit. Returns the character at which copying stopped.
const char* convert_option_file_name(const char* p, efi_char16 name[option_name_units]);

// A name ends at NUL, blank or line feed; leading '/' and '\' are not part of it.
bool option_name_ends(char c);
const char* skip_path_separators(const char* p);

// Loads every file that `option` names in `cmdline` back to back into one page block placed
// below `ceiling`; *address and *size receive the block and the total (both 0 when nothing was
// loaded). EFI_INVALID_PARAMETER for a null out pointer.
efi_status load_option_files(efi_loaded_image_protocol* image, const char* cmdline,
                             const char* option, uint32_t ceiling, uint32_t* address,
                             uint32_t* size);

}  // extern "C"

#if !__STDC_HOSTED__
#pragma GCC visibility pop
#endif
