// setup_entry: the real-mode entry, reached through the header's `jump` at segment offset
// 0x200. Real mode, 16-bit code.
//   in:  DS = the segment into which the real-mode part was loaded; CS, SS and SP as the boot
//        loader chose them (a loader entering with SS = DS keeps its stack, which must lie above
//        the setup's zero-initialised area and heap)
//   out: never returns; runs setup_main with CS = DS = ES = SS, the stack placed, interrupts
//        enabled, the direction flag clear and the zero-initialised area cleared
// Stack note (tools/stack_bound): the return address of its call, and 0x44 bytes for a
// hardware interrupt's handler, which from the STI on may run on this stack at any depth.
// stack: setup_entry 4+0x44 calls setup_main con_puts halt_forever
#include <boot/setup_signature.h>

#include "setup_layout.h"

    .code16
    .section .text.setup_entry, "ax"
    .globl setup_entry
    .type setup_entry, @function
setup_entry:
    movw    %ds, %ax
    movw    %ax, %es
    cld

    // Stack top in DX. SS = DS: the loader's SP stays. Otherwise heap_end_ptr (when the loader
    // set CAN_USE_HEAP) or the heap's start, plus the stack's size; a sum past 16 bits is 0.
    movw    %sp, %dx
    movw    %ss, %cx
    cmpw    %ax, %cx
    je      2f
    movw    $SETUP_HEAP_START, %dx
    testb   $LOADFLAGS_CAN_USE_HEAP, LOADED_LOADFLAGS
    jz      1f
    movw    LOADED_HEAP_END_PTR, %dx
1:  addw    $SETUP_STACK_SIZE, %dx
    jnc     2f
    xorw    %dx, %dx
2:  andw    $~3, %dx                // dword aligned; 0 means the top of the segment
    jnz     3f
    movw    $0xfffc, %dx
3:  movw    %ax, %ss                // the next instruction runs before any interrupt
    movzwl  %dx, %esp
    sti

    // CS = DS from here on.
    pushw   %ds
    pushw   $4f
    lretw
4:
    cmpl    $SETUP_SIGNATURE, setup_sig
    jne     no_signature

    movw    $setup_zeroed_start, %di
    movw    $setup_zeroed_end, %cx
    subw    %di, %cx
    shrw    $2, %cx
    xorl    %eax, %eax
    rep stosl

    calll   setup_main
    // setup_main does not return.

no_signature:
    // The early serial port is not set up yet; the word may lie in a sector that was not
    // loaded, so it is cleared and the message goes to the BIOS teletype only. The message
    // lives here, in the first sector of code, which a short load still brings.
    movl    $0, serial_console_port
    movl    $no_signature_message, %eax
    calll   con_puts
    jmp     halt_forever

no_signature_message:
    .asciz  "\007No setup signature found...\n"     // begins with the bell character
    .size setup_entry, . - setup_entry

    // For the link: the zero-initialised area ends where the heap begins. For the stack bound
    // (tools/stack_bound) and the link: the room the stack has.
    .globl setup_heap_base
    .set setup_heap_base, SETUP_HEAP_START
    .globl setup_stack_size
    .set setup_stack_size, SETUP_STACK_SIZE

    .section .note.GNU-stack, "", @progbits
