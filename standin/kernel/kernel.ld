/* Stand-in kernel proper: linked at physical 0x200000, virtual = physical + 0x80000000.
 * Two loadable segments (text, then data with the zero-initialised area behind it); the first
 * byte of the first segment is kernel_entry. Each segment's file offset is 0x1000 above its
 * distance from 0x200000, so an unpacker that copies segments forward within one buffer never
 * overwrites bytes it has still to copy. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(kernel_entry)

PHDRS
{
    text PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
}

SECTIONS
{
    . = 0x80200000;
    .text : AT(ADDR(.text) - 0x80000000) {
        KEEP(*(.text.entry))
        *(.text .text.*)
    } :text
    .rodata : AT(ADDR(.rodata) - 0x80000000) {
        *(.rodata .rodata.*)
    } :text

    . = ALIGN(0x1000);
    .data : AT(ADDR(.data) - 0x80000000) {
        *(.data .data.*)
        *(.got.plt) *(.got)
    } :data
    .bss (NOLOAD) : AT(ADDR(.bss) - 0x80000000) {
        . = ALIGN(16);
        kernel_bss_start = .;
        *(.bss .bss.*) *(COMMON)
        . = ALIGN(16);
        kernel_bss_end = .;
    } :data
    /* Outside the area that kernel_main clears: the stack is in use while it does. */
    .kernel_stack (NOLOAD) : AT(ADDR(.kernel_stack) - 0x80000000) {
        *(.kernel_stack)
    } :data

    /DISCARD/ : { *(.comment) *(.eh_frame) *(.note .note.*) *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) }
}
