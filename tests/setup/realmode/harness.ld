/* A real-mode test harness, linked at offset 0 of its segment; the boot sector loads the first
   64 sectors of it, and .bss must lie inside them (the disk is zero-padded). harness_end lets
   a harness check that the setup heap starts above it. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(harness_entry)
SECTIONS
{
    . = 0;
    .text : { *(.text.entry) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss : { *(.bss .bss.*) *(COMMON) }
    harness_end = .;
    /DISCARD/ : { *(.note.*) *(.comment) *(.eh_frame) *(.init_array*) }
}
ASSERT(. <= 64 * 512, "harness larger than the sectors the boot sector reads")
