// bios_call and halt_forever: the two routines of the setup that must control registers
// exactly. Real mode, 16-bit code; called with the setup's 32-bit near call (return address
// dword) and register arguments (EAX, EDX, ECX). The setup runs with CS = DS = ES = SS.
#include "register_layout.h"

    .code16
    .text

// bios_call
//   in:  AL = interrupt vector, EDX = in block (offset), ECX = out block (offset) or 0
//   out: *out = every register as the service left it (when ECX was not 0)
//   keeps: all general registers, FS, GS, EFLAGS; DS and ES are set to CS
// Stack notes (tools/stack_bound): while the service runs, the return address and the caller's
// state (40 bytes) lie below the service's own use. The register block copied below them before
// the interrupt and the answer pushed there after it (44 bytes each) take less room than the
// service is allowed.
// stack: bios_call 4+40 calls bios_service
    .globl bios_call
    .type bios_call, @function
bios_call:
    pushfl                          // the caller's state, flags first: the compare below
    pushw %fs                       // changes them
    pushw %gs
    pushal

    cmpb %al, %cs:bios_call_vector
    je 1f
    movb %al, %cs:bios_call_vector
    jmp 1f                          // the next fetch sees the rewritten vector
1:

    // Copy the in block onto the stack and load every register from it: pop-all takes EDI
    // first and skips the esp slot, then GS, FS, ES, DS and EFLAGS follow.
    subw $REGISTER_BLOCK_SIZE, %sp
    cld
    movl %edx, %esi
    movzwl %sp, %edi
    movw %ss, %ax
    movw %ax, %es
    movl $REGISTER_BLOCK_DWORDS, %ecx
    rep movsl
    popal
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popfl

    // The BIOS service runs on this stack: the interrupt's frame (6 bytes) and the BIOS's own
    // use, allowed 0x40 bytes (the emulated PC's BIOS stays within 0x36 under the video menu's
    // teletype output, where bios16_menu_stack measures the stack's depth).
    // stack outside: bios_service 6+0x40
    .byte 0xcd                      // INT imm8
    .globl bios_call_vector         // the last vector used; 0 in the image
bios_call_vector:
    .byte 0

    // The answer, laid out in block order from the stack pointer up.
    pushfl
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    pushal

    cld
    movzwl %sp, %esp                // a BIOS may leave the upper half set
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es

    movl REGISTER_BLOCK_SIZE+PUSHAL_ECX_OFFSET(%esp), %edi
    testl %edi, %edi
    jz 2f
    movzwl %sp, %esi
    movl $REGISTER_BLOCK_DWORDS, %ecx
    rep movsl %ss:(%si), %es:(%di)
2:
    addw $REGISTER_BLOCK_SIZE, %sp
    popal
    popw %gs
    popw %fs
    popfl
    retl
    .size bios_call, . - bios_call

// halt_forever: never returns; the interrupt flag is left as it is.
// stack: halt_forever 4
    .globl halt_forever
    .type halt_forever, @function
halt_forever:
1:
    hlt
    jmp 1b
    .size halt_forever, . - halt_forever

    .section .note.GNU-stack, "", @progbits
