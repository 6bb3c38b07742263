/* A real-mode test harness, linked at offset 0 of its segment (harness_segment); the boot
   sector loads the first harness_sectors sectors of it, and .bss must lie inside them (the
   disk is zero-padded). The link defines both symbols (tests/support/CMakeLists.txt).
   harness_end lets a harness check that the setup heap starts above it. */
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
ASSERT(. <= harness_sectors * 512, "harness larger than the sectors the boot sector reads")
