// pm_jump_16 and pm_entry_32: the switch to protected mode and the jump into the
// protected-mode part; realmode_hook_call: the far call to a boot loader's hook. Called from
// the setup's 16-bit code with a 32-bit near call and register arguments (EAX, EDX).
#include <boot/selectors.h>

#include "setup_layout.h"

    .code16
    .text

// pm_jump_16
//   in:  EAX = jump target (linear), EDX = the record's linear address; the GDT and IDT are
//        loaded, interrupts are off
//   out: never returns; pm_entry_32 runs with EAX = target, ESI = record, EBX = the segment's
//        linear base, CX = data selector, DI = task state selector
// stack: pm_jump_16 4 calls pm_entry_32
    .globl pm_jump_16
    .type pm_jump_16, @function
pm_jump_16:
    movl    %edx, %esi
    xorl    %ebx, %ebx
    movw    %cs, %bx
    shll    $4, %ebx
    addl    %ebx, %cs:pm_jump_offset    // the far jump below goes to a linear address
    jmp     1f                          // the next fetch sees the patched jump
1:
    movw    $BOOT_DATA_SELECTOR, %cx
    movw    $SETUP_TSS_SELECTOR, %di
    movl    %cr0, %edx
    orb     $1, %dl                     // PE
    movl    %edx, %cr0
    .byte   0x66, 0xea                  // far jump, 32-bit offset
pm_jump_offset:
    .long   pm_entry_32                 // a segment offset until the patch above
    .word   BOOT_CODE_SELECTOR
    .size pm_jump_16, . - pm_jump_16

// pm_entry_32: flat 32-bit code; see pm_jump_16 for what it gets. Jumps to EAX with ESI
// kept, EBX, ECX, EDX, EBP and EDI zero and the stack pointer made linear.
// The protected-mode part moves to a stack of its own at once.
// stack: pm_entry_32 0
    .code32
    .type pm_entry_32, @function
pm_entry_32:
    movw    %cx, %ds
    movw    %cx, %es
    movw    %cx, %fs
    movw    %cx, %gs
    movw    %cx, %ss
    addl    %ebx, %esp
    ltr     %di
    xorl    %ecx, %ecx
    xorl    %edx, %edx
    xorl    %ebx, %ebx
    xorl    %ebp, %ebp
    xorl    %edi, %edi
    lldt    %cx
    jmpl    *%eax
    .size pm_entry_32, . - pm_entry_32

// realmode_hook_call
//   in:  EAX = the hook as segment:offset (segment in the high half)
//   out: nothing; keeps the general registers and DS, ES, FS, GS; the interrupt flag as the
//        hook left it, the direction flag clear
// Stack notes (tools/stack_bound): the return address, the general and segment registers and
// the hook's far return address; the boot loader's hook runs on this stack and is allowed 0x100
// bytes (the 16-bit test loader's pushes 42 and moves to a stack of its own).
// stack: realmode_hook_call 4+32+8+4 calls loader_hook
// stack outside: loader_hook 0x100
    .code16
    .globl realmode_hook_call
    .type realmode_hook_call, @function
realmode_hook_call:
    pushal
    pushw   %ds
    pushw   %es
    pushw   %fs
    pushw   %gs
    movl    %eax, %cs:hook_pointer
    lcallw  *%cs:hook_pointer
    cld
    popw    %gs
    popw    %fs
    popw    %es
    popw    %ds
    popal
    retl
    .size realmode_hook_call, . - realmode_hook_call

hook_pointer:
    .long   0

    .section .note.GNU-stack, "", @progbits
