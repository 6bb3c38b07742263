// Placeholders for the EFI stub's two entries at part offsets 8 and 0x44. They only stop the
// machine; the EFI stub replaces this file with its own entries.
    .code32

    .section .head.pe_entry, "ax", @progbits
    .globl pe_entry
pe_entry:
    cli
1:  hlt
    jmp 1b

    .section .head.handover_entry, "ax", @progbits
    .globl handover_entry
handover_entry:
    cli
1:  hlt
    jmp 1b

    .section .note.GNU-stack, "", @progbits
