// Numbers the EFI stub's assembly (entries.S, efi_context.S) relies on, as plain defines so
// that both the .S files and C++ can include them. efi_context.h pins each context offset to
// efi_boot_context; efi_main.h pins the record offset to boot_params.h.
#pragma once

#define RECORD_CODE32_START 0x214  // hdr.code32_start in the boot-parameter record

// efi_boot_context
#define CONTEXT_IMAGE_HANDLE 0x00
#define CONTEXT_SYSTEM_TABLE 0x08
#define CONTEXT_FIRMWARE_CALL 0x58
#define CONTEXT_FIRMWARE_IS_64BIT 0x5c
#define CONTEXT_SIZE 0x5d
