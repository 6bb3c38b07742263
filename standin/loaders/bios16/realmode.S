/* Real-mode routines of the 16-bit test boot loader that must control registers exactly: the
   start of the program after the boot sector, the BIOS interrupt thunk, the jump into the
   setup and the realmode_swtch hook. The loader runs with CS = DS = ES = SS = 0. C++ code
   compiled -m16 calls with 32-bit return addresses (calll/retl) and regparm(3). */

#include "debug_exit.h"

    .code16
    .text

/* loader16_start: reached from the boot sector with EAX = the BIOS drive number. Clears the
   zero-initialised data and calls loader16_main(drive); never returns. */
    .globl loader16_start
loader16_start:
    movl    %eax, %edx
    movw    $loader_bss_start, %di
    movw    $loader_bss_end, %cx
    subw    %di, %cx
    xorb    %al, %al
    rep stosb
    movl    %edx, %eax
    calll   loader16_main
1:  cli
    hlt
    jmp     1b

/* bios_int(EAX = vector, EDX = block): see bios_regs.h. The caller's registers all come back
   (pushal/popal); the BIOS's are stored into the block. Offsets: bios_regs. */
    .globl bios_int
bios_int:
    pushal
    pushw   %ds
    pushw   %es
    movb    %al, int_vector
    jmp     1f                      /* fetch the patched instruction afresh */
1:  pushl   %edx                    /* the block, found again below */
    movl    %edx, %ebp
    movw    26(%bp), %es
    movl    0(%bp), %eax
    movl    4(%bp), %ebx
    movl    8(%bp), %ecx
    movl    12(%bp), %edx
    movl    16(%bp), %esi
    movl    20(%bp), %edi
    movw    24(%bp), %ds
    .byte   0xcd                    /* int imm8 */
int_vector:
    .byte   0
    pushfl
    pushw   %ds
    pushw   %cs
    popw    %ds
    pushl   %ebp
    movl    10(%esp), %ebp          /* stack: ebp 4, ds 2, eflags 4, block 4 */
    movl    %eax, 0(%ebp)
    movl    %ebx, 4(%ebp)
    movl    %ecx, 8(%ebp)
    movl    %edx, 12(%ebp)
    movl    %esi, 16(%ebp)
    movl    %edi, 20(%ebp)
    movw    %es, 26(%ebp)
    popl    %eax
    popw    %ax
    movw    %ax, 24(%ebp)
    popl    %eax
    movl    %eax, 28(%ebp)
    popl    %eax
    popw    %es
    popw    %ds
    popal
    retl

/* enter_setup(AX = segment, DX = ss, CX = sp): never returns. */
    .globl enter_setup
enter_setup:
    cli
    movw    %ax, %bx
    addw    $0x20, %bx
    movw    %bx, setup_entry_far + 2
    movw    %ax, %ds
    movw    %ax, %es
    movw    %ax, %fs
    movw    %ax, %gs
    movw    %dx, %ss
    movzwl  %cx, %esp
    xorl    %eax, %eax
    xorl    %ebx, %ebx
    xorl    %ecx, %ecx
    xorl    %edx, %edx
    xorl    %esi, %esi
    xorl    %edi, %edi
    xorl    %ebp, %ebp
    ljmpw   *%cs:setup_entry_far

/* setup_hook: far-called by the setup through realmode_swtch just before it leaves real mode.
   Keeps every register of the caller. On the caller's stack it pushes, from the caller's SP
   downwards: the far return address (CS, IP; the call's), FLAGS, the eight 32-bit registers
   of pushal, DS and ES; hook_report gets SS and SP as they were after those pushes. It reports on
   the loader's stack, then does what a hook must do in place of the setup: interrupts off and
   NMI blocked. It returns with a 16-bit far return. */
    .globl setup_hook
setup_hook:
    pushfw
    cli
    pushal
    pushw   %ds
    pushw   %es
    movw    %ss, %cs:hook_caller_ss
    movl    %esp, %cs:hook_caller_esp
    xorw    %ax, %ax
    movw    %ax, %ss
    movl    $loader_stack_top, %esp
    movw    %ax, %ds
    movw    %ax, %es
    movzwl  hook_caller_ss, %eax
    movzwl  hook_caller_esp, %edx
    calll   hook_report
    movb    $0x80, %al              /* CMOS index port: NMI blocked */
    outb    %al, $0x70
    outb    %al, $0x80
    movw    %cs:hook_caller_ss, %ss
    movl    %cs:hook_caller_esp, %esp
    popw    %es
    popw    %ds
    popal
    popfw
    cli
    lretw

/* loader_exit_error: ends the emulator through the debug-exit device with the loader-error
   code; never returns. */
    .globl loader_exit_error
loader_exit_error:
    movb    $DEBUG_EXIT_LOADER_ERROR, %al
    outb    %al, $DEBUG_EXIT_PORT
1:  cli
    hlt
    jmp     1b

    .data
setup_entry_far:
    .word   0, 0                    /* offset, segment */
hook_caller_ss:
    .word   0
hook_caller_esp:
    .long   0

    .section .note.GNU-stack, "", @progbits
