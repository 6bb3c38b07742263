// firmware_call_thunk: the one road to a firmware function.
// In:  stack from the top: return address, firmware function address, the function's
//      arguments (IA32 UEFI convention: right to left, caller removes them), at most
//      FIRMWARE_CALL_ARG_WORDS words of them.
// Out: EAX = the function's EFI_STATUS, unchanged; the caller's stack as it left it.
// The function is called with ESP 16-byte aligned at the call (ESP % 16 == 12 at its first
// instruction), as code built for the i386 convention expects, whatever the caller's alignment:
// the argument words are copied to an aligned area below the caller's stack, so the function
// sees them directly above its return address and the caller's words stay untouched.
// Keeps EBX, ESI, EDI, EBP (the function keeps them; the thunk uses only EAX, ECX and EDX).
// Clobbers ECX, EDX and the flags. Not re-entrant: the return address and the target wait in
// two statics while the function runs. The statics are found relative to the run address.
#include "firmware_call.h"

#define COPY_BYTES (FIRMWARE_CALL_ARG_WORDS * 4)

    .code32
    .text
    .globl firmware_call_thunk
    .hidden firmware_call_thunk
    .type firmware_call_thunk, @function
firmware_call_thunk:
    call 1f
1:  popl %ecx
    addl $_GLOBAL_OFFSET_TABLE_ + (. - 1b), %ecx
    popl %edx
    movl %edx, thunk_saved_return@GOTOFF(%ecx)
    popl %edx
    movl %edx, thunk_saved_target@GOTOFF(%ecx)
    // ESP = the caller's arguments. Below them, wholly: the copy, then one word that keeps
    // where the arguments are; the copy starts on a 16-byte boundary.
    movl %esp, %edx
    subl $COPY_BYTES + 4, %esp
    andl $-16, %esp
    movl %edx, COPY_BYTES(%esp)
    movl $FIRMWARE_CALL_ARG_WORDS, %eax
2:  movl -4(%edx,%eax,4), %ecx
    movl %ecx, -4(%esp,%eax,4)
    decl %eax
    jnz 2b
    call 3f
3:  popl %ecx
    addl $_GLOBAL_OFFSET_TABLE_ + (. - 3b), %ecx
    call *thunk_saved_target@GOTOFF(%ecx)
    movl COPY_BYTES(%esp), %esp
    call 4f
4:  popl %ecx
    addl $_GLOBAL_OFFSET_TABLE_ + (. - 4b), %ecx
    pushl thunk_saved_target@GOTOFF(%ecx)
    pushl thunk_saved_return@GOTOFF(%ecx)
    ret
    .size firmware_call_thunk, . - firmware_call_thunk

    .data
    .balign 4
    .globl thunk_saved_return
    .hidden thunk_saved_return
    .type thunk_saved_return, @object
thunk_saved_return:
    .long 0
    .size thunk_saved_return, 4
    .globl thunk_saved_target
    .hidden thunk_saved_target
    .type thunk_saved_target, @object
thunk_saved_target:
    .long 0
    .size thunk_saved_target, 4

    .section .note.GNU-stack, "", @progbits
