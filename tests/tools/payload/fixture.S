// A tiny kernel-shaped executable for the payload maker's tests. Every absolute 32-bit field
// that must appear in the relocation list is labelled reloc_field_*; the other references
// (PC-relative, absolute symbol, debug-like) must not appear.

    .set fixture_absolute, 0x1234        // an absolute symbol: its fields are not relocated

    .section .text.entry, "ax"
    .globl fixture_entry
fixture_entry:
    call    fixture_helper               // PC-relative: not listed
    .byte   0xb8                         // movl $imm32, %eax, hand-encoded so the field is labelled
reloc_field_code:
    .long   fixture_data + 8             // unaligned immediate in code
    movl    $fixture_absolute, %ecx      // absolute symbol: not listed
    ret
fixture_helper:
    ret

    .section .rodata, "a"
    .p2align 2
reloc_field_rodata:
    .long   fixture_entry

    .data
    .p2align 2
fixture_data:
    .long   0x11111111, 0x22222222, 0x33333333
reloc_field_aligned:
    .long   fixture_helper
    .byte   0x5a
reloc_field_unaligned1:
    .long   fixture_data + 3
    .byte   0x5a, 0x5a
reloc_field_unaligned2:
    .long   reloc_field_rodata
    .long   fixture_absolute                 // absolute symbol: not listed

    .section .note.GNU-stack, "", @progbits
