// kernel_entry: the first byte of the kernel proper, entered by a jump with paging off at
// whatever physical address the unpacker chose (not necessarily the link address).
// In:  every register as the unpacker left it; ESI = boot-parameter record (its `scratch`
//      word must be writable: it serves as a one-slot stack until the kernel's own stack is
//      found).
// Out: does not return. Calls kernel_main(const entry_state*) on the kernel's stack with the
//      registers seen at entry; the code runs position-independent at its physical address.
// The layout pushed here is struct entry_state (entry_state.h); its offsets are pinned there.

#include "entry_state.h"

    .section .text.entry, "ax"
    .code32
    .globl kernel_entry
    .type kernel_entry, @function
kernel_entry:
    movl    %esp, %ebp              // caller's stack pointer, reported
    leal    RECORD_SCRATCH_END(%esi), %esp  // scratch word as stack; lea leaves EFLAGS alone
    pushfl
    popl    %edx                    // EFLAGS at entry
    movl    %eax, %edi              // EAX at entry
    call    1f
1:  popl    %ecx                    // run address of 1b
    movl    %ecx, %eax
    addl    $_GLOBAL_OFFSET_TABLE_ + (. - 1b), %eax
    leal    kernel_stack_top@GOTOFF(%eax), %esp
    subl    $(1b - kernel_entry), %ecx   // run address of kernel_entry

    pushl   %ecx                    // run_address
    xorl    %eax, %eax
    movw    %ss, %ax
    pushl   %eax
    movw    %gs, %ax
    pushl   %eax
    movw    %fs, %ax
    pushl   %eax
    movw    %es, %ax
    pushl   %eax
    movw    %ds, %ax
    pushl   %eax
    movw    %cs, %ax
    pushl   %eax
    pushl   %ebp                    // esp
    pushl   %edx                    // eflags
    pushl   %esi                    // esi
    pushl   %ebx                    // ebx
    pushl   %edi                    // eax
    pushl   %esp                    // argument: the entry_state just built
    cld
    call    kernel_main
2:  cli
    hlt
    jmp     2b
    .size kernel_entry, . - kernel_entry

    .section .kernel_stack, "aw", @nobits
    .p2align 4
    .space  16384
    .globl kernel_stack_top
    .hidden kernel_stack_top
kernel_stack_top:

    .section .note.GNU-stack, "", @progbits
