// Assembly side of the real-mode harness: two interrupt handlers that stand in for
// BIOS services, and a caller of bios_call that records every register it gets back.
#include "register_layout.h"

    .code16
    .text

// INT handler "0x60": records the registers and FLAGS it was entered with in probe_seen,
// answers with fixed patterns in every register (the upper half of ESP too, as some BIOSes
// leave it) and clears carry in the FLAGS it returns.
    .globl probe_service
probe_service:
    movl %edi, %cs:probe_seen+0
    movl %esi, %cs:probe_seen+4
    movl %ebp, %cs:probe_seen+8
    movl %ebx, %cs:probe_seen+16
    movl %edx, %cs:probe_seen+20
    movl %ecx, %cs:probe_seen+24
    movl %eax, %cs:probe_seen+28
    movw %gs, %cs:probe_seen+32
    movw %fs, %cs:probe_seen+34
    movw %es, %cs:probe_seen+36
    movw %ds, %cs:probe_seen+38
    pushw %bp
    movw %sp, %bp
    movzwl 6(%bp), %eax             // FLAGS pushed by the INT
    movl %eax, %cs:probe_seen+40
    andw $0xfffe, 6(%bp)
    popw %bp
    movb $1, %cs:probe_last_service

    movw $0x0a0a, %ax
    movw %ax, %ds
    movw $0x0b0b, %ax
    movw %ax, %es
    movw $0x0c0c, %ax
    movw %ax, %fs
    movw $0x0d0d, %ax
    movw %ax, %gs
    movl $0x11111111, %edi
    movl $0x22222222, %esi
    movl $0x33333333, %ebp
    movl $0x44444444, %ebx
    movl $0x55555555, %edx
    movl $0x66666666, %ecx
    movl $0x77777777, %eax
    orl $0xabcd0000, %esp
    iret

// INT handler "0x61": touches nothing but its marker; FLAGS come back as they went in.
    .globl probe_silent_service
probe_silent_service:
    movb $2, %cs:probe_last_service
    iret

// probe_call(vector in AL, in block EDX, out block ECX): calls bios_call with patterns in
// every other register, in FS, GS and EFLAGS, and stores what it returned with in probe_after
// (register_block layout; the esp slot holds ESP, eflags the flags).
    .globl probe_call
probe_call:
    pushal
    pushw %fs
    pushw %gs
    pushfl
    pushw $0x1357
    popw %fs
    pushw $0x2468
    popw %gs
    pushl $0x8d7                    // OF SF ZF AF PF CF, IF and DF clear
    popfl
    movl $0xa1a1a1a1, %ebx
    movl $0xb2b2b2b2, %esi
    movl $0xc3c3c3c3, %edi
    movl $0xd4d4d4d4, %ebp
    calll bios_call
    pushfl
    popl %cs:probe_after+40
    movl %edi, %cs:probe_after+0
    movl %esi, %cs:probe_after+4
    movl %ebp, %cs:probe_after+8
    movl %esp, %cs:probe_after+12
    movl %ebx, %cs:probe_after+16
    movl %edx, %cs:probe_after+20
    movl %ecx, %cs:probe_after+24
    movl %eax, %cs:probe_after+28
    movw %gs, %cs:probe_after+32
    movw %fs, %cs:probe_after+34
    movw %es, %cs:probe_after+36
    movw %ds, %cs:probe_after+38
    popfl
    popw %gs
    popw %fs
    popal
    retl

    .data
    .globl probe_seen, probe_after, probe_last_service
    .balign 4
probe_seen:
    .space REGISTER_BLOCK_SIZE
probe_after:
    .space REGISTER_BLOCK_SIZE
probe_last_service:
    .byte 0

    .section .note.GNU-stack, "", @progbits
