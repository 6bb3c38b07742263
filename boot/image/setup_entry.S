// setup_entry: the real-mode entry that the header's `jump` reaches at image offset 0x268.
// This stand-in stops the processor for good: interrupts off, then halt in a loop (an NMI
// only wakes it into the next halt). Takes nothing, never returns, clobbers nothing it needs.

    .code16
    .section .text.setup_entry, "ax"
    .globl setup_entry
setup_entry:
    cli
1:  hlt
    jmp     1b

    .section .note.GNU-stack, "", @progbits
