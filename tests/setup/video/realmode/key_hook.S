// The video harness's keyboard hook: on the real BIOS, the setup's menu empties the keyboard's
// buffer right after it has printed its first prompt, so a key typed as the prompt shows is
// lost when it comes before that. On a loaded host that happens now and then; the hook makes it
// happen every time: it holds the first "key waiting?" call (INT 16h, AH = 01h) after
// key_hook_install, the one that starts the setup's flush, until the BIOS has a key, which the
// flush then takes. A driver that waits for the prompt to read keys (bootqemu's
// open_video_menu) passes; one that types Enter as the prompt shows loses it.
    .code16
    .text

// key_hook_install: chains INT 16h through key_hook and arms it. Called once, with the
// harness's 32-bit near call; keeps every register but EAX.
    .globl key_hook_install
key_hook_install:
    pushw %es
    pushfw
    cli
    xorw %ax, %ax
    movw %ax, %es
    movl %es:0x16 * 4, %eax
    movl %eax, %cs:bios_keyboard
    movw $key_hook, %es:0x16 * 4
    movw %cs, %es:0x16 * 4 + 2
    movb $1, %cs:hold_flush
    popfw
    popw %es
    retl

key_hook:
    cmpb $0x01, %ah
    jne 2f
    cmpb $0, %cs:hold_flush
    je 2f
    movb $0, %cs:hold_flush
    pushw %ax
1:
    sti                             // the keyboard's interrupt fills the BIOS's buffer
    hlt
    movb $0x01, %ah
    pushfw                          // as an INT: the BIOS's IRET takes these flags back
    lcall *%cs:bios_keyboard
    jz 1b                           // ZF set: no key waiting yet
    popw %ax
2:
    ljmp *%cs:bios_keyboard

    .data
    .balign 4
bios_keyboard:                      // the BIOS's INT 16h vector: offset, segment
    .long 0
hold_flush:
    .byte 0

    .section .note.GNU-stack, "", @progbits
