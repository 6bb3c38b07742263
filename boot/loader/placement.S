// The choice of the load address, made by the start-up before anything moves. Register-only,
// so that relocate_self can call it while its stack is still the record's one scratch word.
#include "start_layout.h"

    .code32
    .section .text.choose_load_address, "ax", @progbits

// choose_load_address: the load address for a run address, or why there is none.
// In:  EAX = run address (part offset 0), ECX = the record's kernel_alignment,
//      EDX = distance from the load address to the heap of the moved copy.
// Out: EDX = PLACEMENT_OK and EAX = the run address rounded up to kernel_alignment, at least
//      MIN_LOAD_ADDRESS; or, with EAX undefined,
//      EDX = PLACEMENT_MISALIGNED: kernel_alignment is not a power of two (0 included), or
//            the load address is not a multiple of OUTPUT_ALIGNMENT;
//      EDX = PLACEMENT_TOO_LARGE: the copy's heap would lie above HEAP_ADDRESS_LIMIT, the
//            rounding and the distance counted without wrapping at 4 GiB (the whole copy
//            then lies below 2 GiB).
//      The alignment verdict comes first, as in unpack_kernel.
// Clobbers EBX, ECX and the flags; no memory but its return address.
    .globl choose_load_address
choose_load_address:
    jecxz 2f                            // 0 would clear every bit of the address
    leal -1(%ecx), %ebx
    testl %ebx, %ecx
    jnz 2f                              // no power of two: the mask would round at random
    addl %ebx, %eax
    jc 3f                               // rounds up past 4 GiB
    notl %ebx
    andl %ebx, %eax
    cmpl $MIN_LOAD_ADDRESS, %eax
    jae 1f
    movl $MIN_LOAD_ADDRESS, %eax
1:  testl $(OUTPUT_ALIGNMENT - 1), %eax
    jnz 2f
    addl %eax, %edx                     // the copy's heap
    jc 3f
    cmpl $HEAP_ADDRESS_LIMIT, %edx
    ja 3f
    movl $PLACEMENT_OK, %edx
    ret
2:  movl $PLACEMENT_MISALIGNED, %edx
    ret
3:  movl $PLACEMENT_TOO_LARGE, %edx
    ret

    .section .note.GNU-stack, "", @progbits
