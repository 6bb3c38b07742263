// uint32_t thunk_probe(uint32_t thunk, uint32_t target, uint32_t count, const uint32_t* words,
//                      uint32_t* status, uint32_t pad_words)
// Calls `thunk` the way the stub's code does: moves the stack down by `pad_words` words (to try
// each 4-byte alignment of the caller), pushes words[count-1] .. words[0], then `target`, and
// calls. EBX holds a mark and ESI a copy of the frame across the call. Afterwards compares
// ESP, EBX, ESI/EBP and every pushed word with what was there before and returns:
// 0 all kept, 1 ESP moved, 2 a callee-saved register changed, 3 a pushed word changed.
// *status receives EAX as the call returned it.
    .text
    .globl thunk_probe
    .type thunk_probe, @function
thunk_probe:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %esp, %ebp
    movl 40(%ebp), %ecx         // pad_words
    shll $2, %ecx
    subl %ecx, %esp
    movl 20(%ebp), %eax         // thunk
    movl 28(%ebp), %ecx         // count
    movl 32(%ebp), %edx         // words
1:  jecxz 2f
    pushl -4(%edx,%ecx,4)
    decl %ecx
    jmp 1b
2:  pushl 24(%ebp)              // target
    movl %esp, %edi
    movl %ebp, %esi
    movl $0x13579bdf, %ebx
    call *%eax
    movl 36(%ebp), %ecx
    movl %eax, (%ecx)
    movl $1, %eax
    cmpl %esp, %edi
    jne 9f
    movl $2, %eax
    cmpl %esi, %ebp
    jne 9f
    cmpl $0x13579bdf, %ebx
    jne 9f
    movl $3, %eax
    movl 24(%ebp), %ecx
    cmpl (%esp), %ecx
    jne 9f
    movl 28(%ebp), %ecx
    movl 32(%ebp), %edx
3:  jecxz 4f
    movl -4(%edx,%ecx,4), %ebx
    cmpl (%esp,%ecx,4), %ebx
    jne 9f
    decl %ecx
    jmp 3b
4:  xorl %eax, %eax
9:  movl %ebp, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size thunk_probe, . - thunk_probe

    .section .note.GNU-stack, "", @progbits
