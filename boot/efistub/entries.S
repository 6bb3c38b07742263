// The two places where 32-bit UEFI firmware or an EFI hand-over boot loader enters the image,
// and the tail they share. Both run wherever the image was put: each finds the run address of
// the protected-mode part (linked at 0, so a label's link address is its offset in the part)
// from its own position. Neither returns: success ends in the jump to the loader's start-up,
// failure in a halt.
#include "entry_layout.h"

    .code32

// pe_entry: the PE image's entry point, part offset 8.
// In: stack = return address into the firmware, ImageHandle, SystemTable.
    .section .head.pe_entry, "ax", @progbits
    .globl pe_entry
pe_entry:
    popl %eax                       // the firmware's return address is not used
    call 1f
1:  popl %ebp
    subl $1b, %ebp                  // run address of the part
    jmp pe_entry_continue

// handover_entry: the EFI hand-over entry, code32_start + handover_offset (0x44).
// In: stack = return address into the boot loader, ImageHandle, SystemTable, the record.
    .section .head.handover_entry, "ax", @progbits
    .globl handover_entry
handover_entry:
    popl %eax                       // the loader's return address is not used
    call 1f
1:  popl %ebp
    subl $1b, %ebp
    jmp handover_entry_continue

    .text

// store_context: fills the image's context for this boot.
// In: EBP = run address, ECX = ImageHandle, EDX = SystemTable.
// Out: EBX = the context, its handle and table set (high halves 0) and firmware_call rebased.
store_context:
    leal image_efi_context(%ebp), %ebx
    movl %ecx, CONTEXT_IMAGE_HANDLE(%ebx)
    movl $0, CONTEXT_IMAGE_HANDLE + 4(%ebx)
    movl %edx, CONTEXT_SYSTEM_TABLE(%ebx)
    movl $0, CONTEXT_SYSTEM_TABLE + 4(%ebx)
    addl %ebp, CONTEXT_FIRMWARE_CALL(%ebx)
    ret

pe_entry_continue:
    popl %ecx                       // ImageHandle
    popl %edx                       // SystemTable
    call store_context
    andl $-16, %esp                 // the C++ code expects the System V stack alignment
    subl $12, %esp
    pushl %ebx
    call build_boot_record
    addl $16, %esp
    testl %eax, %eax
    jz efi_halt
    movl %ebp, RECORD_CODE32_START(%eax)
    movl %eax, %esi
    jmp efi_common_tail

handover_entry_continue:
    popl %ecx                       // ImageHandle
    popl %edx                       // SystemTable
    popl %esi                       // the loader's record
    call store_context

// efi_common_tail: EBX = the context, ESI = the record.
// efi_main(context, record); on success ESI = the record and a jump to the loader's start-up
// (relocate_self, at its part offset from code32_start), with interrupts off and the boot GDT
// loaded; on failure the halt.
efi_common_tail:
    andl $-16, %esp
    subl $8, %esp
    pushl %esi
    pushl %ebx
    call efi_main
    addl $16, %esp
    testl %eax, %eax
    jz efi_halt
    movl %eax, %esi
    movl RECORD_CODE32_START(%esi), %eax
    addl $relocate_self, %eax       // the part is linked at 0: its offset in the part
    jmp *%eax

// The halt: for good, with interrupts as the firmware left them.
efi_halt:
    hlt
    jmp efi_halt

// load_boot_gdt(pointer): disables interrupts, then loads GDTR from the 6-byte operand.
// In: pointer on the stack (cdecl). Clobbers EAX. Segment registers are left alone.
    .globl load_boot_gdt
    .hidden load_boot_gdt
    .type load_boot_gdt, @function
load_boot_gdt:
    movl 4(%esp), %eax
    cli
    lgdt (%eax)
    ret
    .size load_boot_gdt, . - load_boot_gdt

// What the image move carries: part offsets [0, zeroed_start), resolved by the link.
    .section .rodata
    .balign 4
    .globl pm_part_move_bytes
    .hidden pm_part_move_bytes
    .type pm_part_move_bytes, @object
pm_part_move_bytes:
    .long zeroed_start
    .size pm_part_move_bytes, 4

    .section .note.GNU-stack, "", @progbits
