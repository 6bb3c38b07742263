/* The boot sector of the test disks: the 16-bit test boot loader's, and the real-mode test
   disks' (tests/support/realmode). The BIOS loads it at 0000:7C00 with DL = the boot drive. It
   reads the program behind it (boot_program_sectors sectors, from the second sector on) to
   0000:7E00 with an INT 13h extended read and jumps to boot_program (in segment 0) with EAX =
   the drive; the stack is 0000:boot_stack_top. The program's link defines the three symbols.
   When the disk offers no extended reads or the read fails, it writes a message to COM1 and
   the screen and ends the emulator through the debug-exit port with the loader-error code. */

#include "debug_exit.h"

    .code16
    .section .boot, "ax"
    .globl boot_start
boot_start:
    ljmpw   $0, $1f
1:  xorw    %ax, %ax
    movw    %ax, %ds
    movw    %ax, %es
    movw    %ax, %ss
    movw    $boot_stack_top, %sp
    sti
    cld
    movb    %dl, boot_drive
    movb    $0x41, %ah
    movw    $0x55aa, %bx
    int     $0x13
    jc      fail
    cmpw    $0xaa55, %bx
    jne     fail
    movw    $dap, %si
    movb    $0x42, %ah
    movb    boot_drive, %dl
    int     $0x13
    jc      fail
    movzbl  boot_drive, %eax
    jmp     boot_program

fail:
    movw    $message, %si
2:  lodsb
    testb   %al, %al
    jz      3f
    movw    $0x3f8, %dx
    outb    %al, %dx
    movb    $0x0e, %ah
    movw    $0x0007, %bx
    int     $0x10
    jmp     2b
3:  movb    $DEBUG_EXIT_LOADER_ERROR, %al
    outb    %al, $DEBUG_EXIT_PORT
4:  cli
    hlt
    jmp     4b

boot_drive:
    .byte   0
message:
    .asciz  "bios16: error: the disk cannot read the loader\r\n"
    .balign 4
dap:                                /* INT 13h AH=42h disk address packet */
    .byte   16, 0
    .word   boot_program_sectors
    .word   0x7e00, 0
    .quad   1

    .org    510
    .byte   0x55, 0xaa

    .section .note.GNU-stack, "", @progbits
