// File wrappers (file.cpp). Each prints its own failure messages and returns the firmware's
// status; none stops the boot.
#pragma once

#include <stdint.h>

#include "efi.h"

#if !__STDC_HOSTED__
#pragma GCC visibility push(hidden)  // see efi.h
#endif

extern "C" {

efi_status file_proto_read(efi_file_protocol* file, efi_uintn* size, void* buffer);
efi_status file_proto_close(efi_file_protocol* file);

// Opens the root directory of the volume the image was loaded from. `*root` is valid only on
// EFI_SUCCESS; the caller closes it with file_proto_close.
efi_status open_boot_volume(efi_loaded_image_protocol* image, efi_file_protocol** root);

// Opens `name` (a path below `root`) for reading and reads its size. `*file` is stored once the
// file is open and `*size` once its information was read; information shorter than its record
// or said to be longer than its block is a failed read (EFI_DEVICE_ERROR), and so is
// information still too large for its block after buffer_size_tries reads
// (EFI_BUFFER_TOO_SMALL). On a failure after the open the file is
// closed again here, so the caller owns an open file only on EFI_SUCCESS.
efi_status open_file_and_size(efi_file_protocol* root, const efi_char16* name,
                              efi_file_protocol** file, uint64_t* size);

}  // extern "C"

#if !__STDC_HOSTED__
#pragma GCC visibility pop
#endif
