// Multiboot header and entry of the 32-bit test boot loader, and its jump into the image.

    .set MB_MAGIC, 0x1badb002
    .set MB_FLAGS, 0x00000003         // modules page-aligned, memory information wanted

    .section .multiboot, "a"
    .p2align 2
    .long   MB_MAGIC
    .long   MB_FLAGS
    .long   -(MB_MAGIC + MB_FLAGS)

// mb_start: entered by the multiboot loader. In: EAX = boot magic, EBX = boot information,
// flat segments, paging and interrupts off. Calls mbloader_main(magic, info); never returns.
    .text
    .code32
    .globl mb_start
mb_start:
    movl    $mb_stack_top, %esp
    cld
    pushl   %ebx
    pushl   %eax
    call    mbloader_main
1:  cli
    hlt
    jmp     1b

// enter_entry32(entry, record, data_selector, eflags) (cdecl), never returns.
// Loads the loader's GDT (flat code 0x10, flat data 0x18 and 0x20), reloads CS with 0x10 and
// DS, ES, FS, GS, SS with data_selector, sets EFLAGS to the given value, and jumps to entry
// with ESI = record. EAX, EBX, ECX, EDX, EDI, EBP hold no defined values.
    .globl enter_entry32
enter_entry32:
    movl    4(%esp), %edi
    movl    8(%esp), %esi
    movl    12(%esp), %edx
    movl    16(%esp), %ecx
    lgdt    mb_gdt_descriptor
    ljmp    $0x10, $1f
1:  movw    %dx, %ds
    movw    %dx, %es
    movw    %dx, %fs
    movw    %dx, %gs
    movw    %dx, %ss
    pushl   %ecx
    popfl
    jmp     *%edi

    .section .rodata
    .p2align 3
mb_gdt:
    .quad   0
    .quad   0
    .quad   0x00cf9a000000ffff        // 0x10: code, base 0, limit 4 GiB, 32-bit
    .quad   0x00cf92000000ffff        // 0x18: data, base 0, limit 4 GiB
    .quad   0x00cf92000000ffff        // 0x20: data, the same again (a selector other than 0x18)
mb_gdt_end:
mb_gdt_descriptor:
    .word   mb_gdt_end - mb_gdt - 1
    .long   mb_gdt

    .bss
    .p2align 4
    .space  16384
mb_stack_top:

    .section .note.GNU-stack, "", @progbits
