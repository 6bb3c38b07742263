// The 32-bit entry and the common start-up, the first code of the protected-mode part. The
// linker script places entry32 at part offset 0 and relocate_self at 0x88; both run at
// whatever address the part was loaded to.
#include <boot/selectors.h>

#include "start_layout.h"

    .code32

// entry32: the boot protocol's 32-bit entry at code32_start. In: ESI = the record.
    .section .head.entry32, "ax", @progbits
    .globl entry32
entry32:
    jmp relocate_self           // a 5-byte near jump (the target lies in another section)
    .fill 3, 1, 0x90

// relocate_self: moves the whole part to the copy base and continues there.
// In: ESI = the record; protected mode, paging off, flat CS; DS..SS flat unless the record's
//     KEEP_SEGMENTS bit says the caller's are to be kept.
// Out: jumps to relocated_continue in the copy with ESI = the record, EFLAGS = 0, the stack
//     at the copy's stack top. Clobbers every other general register.
    .section .head.relocate_self, "ax", @progbits
    .globl relocate_self
relocate_self:
    cld
    testb $LOADFLAGS_KEEP_SEGMENTS, RECORD_LOADFLAGS(%esi)
    jnz 1f
    cli
    movl $BOOT_DATA_SELECTOR, %eax
    movl %eax, %ds
    movl %eax, %es
    movl %eax, %fs
    movl %eax, %gs
    movl %eax, %ss
1:
    // The call below pushes its return address into the record's scratch word.
    leal RECORD_SCRATCH_END(%esi), %esp
    call 2f
2:  popl %ebp
    subl $2b, %ebp              // run address of part offset 0

    // Load address: run address rounded up to kernel_alignment, at least MIN_LOAD_ADDRESS.
    // It is checked here, before anything moves: an unusable alignment or an address whose
    // copy would reach past the heap limit (or wrap at 4 GiB) is refused in place. The call's
    // return address goes into scratch like the one above.
    movl %ebp, %eax
    movl RECORD_KERNEL_ALIGNMENT(%esi), %ecx
    movl $load_to_heap, %edx
    call choose_load_address
    testl %edx, %edx
    jnz placement_refused

    leal extract_offset(%eax), %ebx     // copy base
    leal loader_stack_top(%ebx), %esp
    pushl $0
    popfl                               // interrupts off from here on, whatever came before

    // Move part offsets [0, zeroed_start) to the copy base, highest dword first: the copy
    // lies above the run address and may overlap it.
    pushl %esi
    leal (zeroed_start - 4)(%ebp), %esi
    leal (zeroed_start - 4)(%ebx), %edi
    movl $move_dwords, %ecx
    std
    rep movsl
    cld
    popl %esi

    leal relocated_continue(%ebx), %eax
    jmp *%eax
    .globl relocate_self_end
relocate_self_end:

// placement_refused: choose_load_address found no load address. Nothing has moved and nothing
// of the caller's memory is written: the refusal runs where the part was loaded, on a stack at
// the end of the loaded payload, which is no longer needed, and halts.
// In: ESI = the record, EBP = the run address, EDX = the verdict. Does not return.
    .section .text.placement_refused, "ax", @progbits
placement_refused:
    leal payload_end(%ebp), %esp
    andl $-16, %esp
    pushl $0
    popfl                               // interrupts off, as on the way to the move
    subl $8, %esp                       // 16-byte aligned at the call
    pushl %edx
    pushl %esi
    call refuse_placement

    .section .note.GNU-stack, "", @progbits
