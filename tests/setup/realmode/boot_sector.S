// Boot sector of the real-mode test disk: reads the harness from the sectors after it to
// 1000:0000 with the BIOS's LBA read and jumps there with CS = 0x1000.
#include "harness_layout.h"

    .code16
    .text
    .globl _start
_start:
    cli
    xorw %ax, %ax
    movw %ax, %ds
    movw %ax, %ss
    movw $0x7c00, %sp
    sti
    movw $dap, %si
    movb $0x42, %ah
    int $0x13                       // DL: the boot drive, as the BIOS left it
    jc 1f
    ljmp $HARNESS_SEGMENT, $0
1:
    movw $0x0e45, %ax               // 'E' on the screen
    xorw %bx, %bx
    int $0x10
    movw $0x3f8, %dx                // and on COM1
    movb $'E', %al
    outb %al, %dx
2:
    hlt
    jmp 2b

    .balign 4
dap:
    .byte 0x10, 0
    .word HARNESS_SECTORS
    .word 0, HARNESS_SEGMENT
    .quad 1

    .org 510
    .word 0xaa55

    .section .note.GNU-stack, "", @progbits
