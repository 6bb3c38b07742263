/* Links the setup's real-mode objects alone, at segment offset 0, to prove they need nothing
   outside themselves and the 16-bit string routines and fit in one 64 KiB segment. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(bios_call)
SECTIONS
{
    . = 0;
    .text : { *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss : { *(.bss .bss.*) *(COMMON) }
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
    /DISCARD/ : { *(.note.*) *(.comment) *(.eh_frame) }
}
ASSERT(SIZEOF(.init_array) == 0, "setup16: static constructors are not run in the setup")
ASSERT(. <= 0x10000, "setup16: the real-mode objects do not fit in one segment")
