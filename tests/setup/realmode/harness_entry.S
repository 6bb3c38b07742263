// Entry of a real-mode test harness: the boot sector jumps here with CS = the harness's segment.
// Inputs: none. Sets DS = ES = SS = CS, a stack at the top of the segment, and calls the
// harness's harness_main, which never returns (a halt loop catches it if it does).
    .code16
    .section .text.entry, "ax"
    .globl harness_entry
harness_entry:
    cli
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    movl $0xfffc, %esp
    sti
    cld
    calll harness_main
1:
    hlt
    jmp 1b

    .section .note.GNU-stack, "", @progbits
