// Absolute addresses held in instructions, so that the relocation check covers code as well as
// data. Each immediate below is a 32-bit field that the unpacker must have adjusted; most of
// them sit at offsets that are not multiples of 4.
//
// void code_absolute_addresses(uint32_t out[code_address_count]) (cdecl)
// In: out on the stack. Out: out[0..3] = the four immediates. Clobbers EAX, EDX.
// The expected values, in the same order: code_reloc_target, code_reloc_data + 3,
// kernel_entry, code_reloc_data + 0x11.

    .text
    .code32
    .globl code_absolute_addresses
    .hidden code_absolute_addresses
    .type code_absolute_addresses, @function
code_absolute_addresses:
    movl    4(%esp), %edx
    movl    $code_reloc_target, %eax
    movl    %eax, 0(%edx)
    movl    $code_reloc_data + 3, 4(%edx)
    pushl   $kernel_entry
    popl    8(%edx)
    movl    $(code_reloc_data + 0x11), %eax
    movl    %eax, 12(%edx)
    ret
    .size code_absolute_addresses, . - code_absolute_addresses

    .globl code_reloc_target
    .hidden code_reloc_target
    .type code_reloc_target, @function
code_reloc_target:
    ret
    .size code_reloc_target, . - code_reloc_target

    .data
    .globl code_reloc_data
    .hidden code_reloc_data
code_reloc_data:
    .space  32, 0xc3

    .section .note.GNU-stack, "", @progbits
