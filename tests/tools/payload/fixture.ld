/* Same shape as the stand-in kernel: physical 0x200000, virtual + 0x80000000, two segments. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(fixture_entry)
PHDRS { text PT_LOAD FLAGS(5); data PT_LOAD FLAGS(6); }
SECTIONS
{
    . = 0x80200000;
    .text : AT(ADDR(.text) - 0x80000000) { *(.text.entry) *(.text .text.*) } :text
    .rodata : AT(ADDR(.rodata) - 0x80000000) { *(.rodata .rodata.*) } :text
    . = ALIGN(0x1000);
    .data : AT(ADDR(.data) - 0x80000000) { *(.data .data.*) } :data
    .bss (NOLOAD) : AT(ADDR(.bss) - 0x80000000) { *(.bss .bss.*) . += 0x100; } :data
    /DISCARD/ : { *(.note .note.*) *(.comment) }
}
