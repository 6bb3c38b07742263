// relocated_continue: the first code run in the moved copy; it lies right after the payload.
// In: ESI = the record; the stack at the copy's stack top; EFLAGS = 0.
// Out: jumps to the kernel with ESI = the record, EBX = 0, EAX = the load address. Does not
//     return; every failure ends in fatal_error inside unpack_kernel.
    .code32
    .section .text.relocated_continue, "ax", @progbits
    .globl relocated_continue
relocated_continue:
    call 1f
1:  popl %ebx
    subl $1b, %ebx              // copy base (part offset 0 of the copy)

    // Zero the heap, the stack and the globals; the stack holds nothing yet.
    leal zeroed_start(%ebx), %edi
    movl $zeroed_dwords, %ecx
    xorl %eax, %eax
    rep stosl

    // The global offset table holds link offsets; make them addresses in the copy.
    leal got_start(%ebx), %edi
    movl $got_words, %ecx
    jecxz 3f
2:  addl %ebx, (%edi)
    addl $4, %edi
    loop 2b
3:
    // unpack_kernel(record, heap, payload, payload length, output, output length); the
    // stack stays 16-byte aligned at the call.
    subl $8, %esp
    pushl $payload_isize
    movl %ebx, %eax
    subl $extract_offset, %eax
    pushl %eax
    pushl $payload_length
    leal payload_start(%ebx), %eax
    pushl %eax
    leal loader_heap(%ebx), %eax
    pushl %eax
    pushl %esi
    call unpack_kernel
    xorl %ebx, %ebx
    jmp *%eax

    .section .note.GNU-stack, "", @progbits
