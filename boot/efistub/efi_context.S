// The image's firmware context (layout: efi_boot_context in efi_context.h). All zero except
// firmware_call, which holds firmware_call_thunk's link address: the protected-mode part is
// linked at 0, so that is the thunk's offset from the part's start. The entries add the run
// address before the first firmware call.
#include "entry_layout.h"

    .data
    .balign 8
    .globl image_efi_context
    .hidden image_efi_context
    .type image_efi_context, @object
image_efi_context:
    .fill CONTEXT_FIRMWARE_CALL, 1, 0
    .long firmware_call_thunk
    .if . - image_efi_context - CONTEXT_FIRMWARE_IS_64BIT
    .error "firmware_is_64bit not at its offset in efi_boot_context"
    .endif
    .byte 0                         // firmware_is_64bit
    .size image_efi_context, . - image_efi_context
    .if . - image_efi_context - CONTEXT_SIZE
    .error "image_efi_context does not match efi_boot_context"
    .endif

    .section .note.GNU-stack, "", @progbits
