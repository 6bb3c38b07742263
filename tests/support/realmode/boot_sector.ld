/* The test boot sector (standin/loaders/bios16/boot_sector.S) for a real-mode test disk: it
   reads harness_sectors sectors behind it to 0000:7E00 and jumps there, where the harness's
   entry moves to its own segment, harness_segment (0x07E0: the same linear address). The link
   defines both symbols (tests/support/CMakeLists.txt). */
OUTPUT_FORMAT("elf32-i386")
ENTRY(boot_start)

boot_program = harness_segment * 16;
boot_program_sectors = harness_sectors;
boot_stack_top = 0x7c00;

SECTIONS
{
    . = 0x7c00;
    .boot : { KEEP(*(.boot)) }
    /DISCARD/ : { *(.comment) *(.eh_frame) *(.note .note.*) }
}

ASSERT(SIZEOF(.boot) == 512, "the boot sector must be exactly 512 bytes")
ASSERT(boot_program == 0x7e00, "the harness's segment must start where the boot sector reads to")
