// Entry of a real-mode test harness: the test boot sector jumps here in segment 0 (to
// harness_segment x 16). Inputs: none. Moves to CS = harness_segment (the harness is linked at
// offset 0 of it; the link defines the symbol), sets DS = ES = SS = CS, a stack at the top of
// the segment, and calls the harness's harness_main, which never returns (a halt loop catches
// it if it does).
    .code16
    .section .text.entry, "ax"
    .globl harness_entry
harness_entry:
    ljmp $harness_segment, $1f
1:
    cli
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    movl $0xfffc, %esp
    sti
    cld
    calll harness_main
2:
    hlt
    jmp 2b

    .section .note.GNU-stack, "", @progbits
