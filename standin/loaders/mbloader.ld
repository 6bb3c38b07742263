/* The 32-bit test boot loader, linked high so that it never lies where the image is loaded
   (0x100000 up to 0x2000000 and the image's init_size above that). */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(mb_start)

SECTIONS
{
    . = 0x4000000;
    .text : {
        KEEP(*(.multiboot))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss : { *(.bss .bss.*) *(COMMON) }
    mbloader_end = .;
    /DISCARD/ : { *(.comment) *(.eh_frame) *(.note .note.*) }
}
