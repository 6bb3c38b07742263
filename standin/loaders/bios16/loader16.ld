/* The 16-bit test boot loader as one flat program in segment 0: the boot sector at 0x7C00,
   the rest of the program behind it (read by the boot sector), its zeroed data after that.
   The stack grows down from 0x7C00. Everything stays below 0x10000, the end of segment 0. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(boot_start)

loader_stack_top = 0x7c00;

SECTIONS
{
    . = 0x7c00;
    .boot : { KEEP(*(.boot)) }
    .text : { *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    . = ALIGN(512);
    loader_image_end = .;
    .bss (NOLOAD) : {
        loader_bss_start = .;
        *(.bss .bss.*) *(COMMON)
        loader_bss_end = .;
    }
    loader_sectors_after_boot = (loader_image_end - 0x7c00) / 512 - 1;
    /* What the boot sector loads and starts. */
    boot_program_sectors = loader_sectors_after_boot;
    boot_program = loader16_start;
    boot_stack_top = loader_stack_top;
    /DISCARD/ : { *(.comment) *(.eh_frame) *(.note .note.*) }
}

ASSERT(SIZEOF(.boot) == 512, "the boot sector must be exactly 512 bytes")
ASSERT(loader_image_end - 0x7c00 <= 64 * 512, "the loader must fit below the options block (sector 64)")
ASSERT(loader_bss_end <= 0x10000, "the loader must stay in segment 0")
