/*
 * Link of the real-mode part. It runs at offset 0 of its segment, so link addresses are
 * segment offsets and equal image offsets. Order: the first sector and the boot-protocol
 * header, the setup entry at 0x268 (the byte the header's jump lands on), the setup's code,
 * read-only data and data, the kernel version text, the setup signature as the last
 * initialised dword, then the zero-initialised area from the next 16-byte boundary.
 *
 * Symbols for the joiner and the setup:
 *   setup_sig           the signature dword
 *   setup_zeroed_start  first byte of the zero-initialised area
 *   setup_zeroed_end    its end, fixed at the start of the setup heap (setup_heap_base, from
 *                       the setup's own layout); the header's heap_end_ptr carries it. The
 *                       statics may end below it; the entry clears the whole range.
 * Checked here: setup_stack_size, the room the setup's layout keeps for the stack, and
 * setup_stack_deepest, the deepest stack use that the build computed from the setup's call
 * graph (setup_stack_bound.ld in the build folder, written by tools/stack_bound and given to
 * the link beside this script; the tool itself stops the build first, naming the deepest
 * path, when the room is short).
 * The joiner fills the file to whole sectors with room for the .reloc block; nothing here
 * reserves it.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(setup_entry)

SECTIONS
{
    . = 0;
    .header : { KEEP(*(.header)) }
    ASSERT(. == 0x268, "the boot-protocol header must end at 0x268")

    .text : {
        KEEP(*(.text.setup_entry))
        *(.text .text.*)
    }
    ASSERT(setup_entry == 0x268, "setup_entry must lie at 0x268")

    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .kernel_version : { KEEP(*(.kernel_version)) }
    .setup_signature ALIGN(4) : { KEEP(*(.setup_signature)) }
    setup_initialised_end = .;

    .bss ALIGN(16) (NOLOAD) : {
        setup_zeroed_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(16);
    }
    setup_zeroed_end = setup_heap_base;
    ASSERT(setup_initialised_end == setup_sig + 4,
           "the signature must be the last initialised dword")
    ASSERT(ADDR(.bss) + SIZEOF(.bss) <= setup_zeroed_end,
           "the setup's statics run into the setup heap: raise its start (setup_layout.h, heap.h)")
    ASSERT(setup_zeroed_end <= 0xffff,
           "the setup's zero-initialised area must end inside its segment")
    ASSERT(setup_stack_deepest <= setup_stack_size,
           "the setup's deepest stack use exceeds the room it keeps for its stack (setup_layout.h)")

    /DISCARD/ : {
        *(.note .note.*) *(.comment) *(.eh_frame .eh_frame_hdr) *(.interp)
    }
}
