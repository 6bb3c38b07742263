// firmware_call_thunk: the one road to a firmware function.
// In:  stack from the top: return address, firmware function address, the function's
//      arguments (IA32 UEFI convention: right to left, caller removes them).
// Out: EAX = the function's EFI_STATUS, unchanged; the caller's stack as it left it.
// Keeps EBX, ESI, EDI, EBP (the function keeps them; the thunk uses only ECX and EDX).
// Clobbers ECX, EDX and the flags. Not re-entrant: the return address and the target wait in
// two statics while the function runs. The statics are found relative to the run address.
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
    call *%edx
    call 2f
2:  popl %ecx
    addl $_GLOBAL_OFFSET_TABLE_ + (. - 2b), %ecx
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
