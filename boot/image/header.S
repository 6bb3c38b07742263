// The first sector of the image and the boot-protocol header that follows it.
//
// Bytes 0x000-0x1ff: the MZ signature with the boot-sector stub's code inside the MZ header, the
// stub's message at 0x40, room for the PE headers (0x82-0x1c9, written by the image joiner
// together with e_lfanew at 0x3c), the two 0xff bytes at 0x1ef/0x1f0 that mark a record copied
// from too low an offset, and the first fields of the boot-protocol header, which ends the
// sector with the boot-sector signature 0xaa55 at 0x1fe.
// Bytes 0x200-0x267: the rest of the boot-protocol header; its first field, `jump`, leads to
// the setup entry at 0x268, the first byte after the header.
//
// Header fields that depend on what the image carries (sizes, offsets, version text, heap
// end, payload, alignment-dependent sizes) are left 0 here and written by the joiner; the
// fixed protocol values are assembled below. Every field is placed by `at` at its image offset
// from header_layout.h (where the C++ declarations pin each offset), which stops the build when
// the bytes before it do not end exactly there.

#include <boot/bios_vectors.h>

#include "header_layout.h"

    .code16
    .section .header, "ax"

    .macro at offset
    .if (. - image_start) != \offset
    .error "boot sector layout: field not at its image offset"
    .endif
    .endm

    // Zero fill up to an image offset; an offset already passed stops the build.
    .macro pad_to offset
    .if (. - image_start) > \offset
    .error "boot sector layout: bytes run past a fixed image offset"
    .endif
    .fill \offset - (. - image_start), 1, 0
    .endm

// dos_stub_boot: entered by the BIOS at 0000:7C00 or 07C0:0000 with this sector loaded at
// linear 0x7c00. Prints the message, waits for a key and asks the BIOS to boot again; never
// returns and preserves nothing.
    .globl image_start, dos_stub_boot
image_start:
dos_stub_boot:
    .ascii "MZ"                     // dec %bp; pop %dx: nothing below depends on either
    ljmp    $0x07c0, $stub_in_segment - image_start
stub_in_segment:
    at 0x07
    movw    %cs, %ax
    movw    %ax, %ds
    movw    %ax, %es
    movw    %ax, %ss
    xorw    %sp, %sp                // stack from the top of the 64 KiB segment down
    sti
    cld
    movw    $stub_message - image_start, %si
stub_print:
    lodsb
    testb   %al, %al
    .byte   0x74, stub_wait_key - 1f    // jz: short encodings written out, so that every
1:                                      // offset here is known when `at` checks it
    movb    $0x0e, %ah              // teletype output, page 0, attribute 7
    movw    $0x0007, %bx
    int     $BIOS_INT_VIDEO
    .byte   0xeb, stub_print - 1f       // jmp
1:
stub_wait_key:
    xorw    %ax, %ax
    int     $BIOS_INT_KEYBOARD
    int     $BIOS_INT_BOOTSTRAP
    ljmp    $0xf000, $0xfff0        // INT 19h came back: the processor's reset entry
    at 0x2f

    pad_to IMAGE_E_LFANEW
    .long 0                         // e_lfanew, written by the joiner

    pad_to IMAGE_STUB_MESSAGE
stub_message:
    .ascii "Use a boot loader.\r\n\nRemove disk and press any key to reboot...\r\n"
    .byte 0
    at IMAGE_PE_HEADERS

    pad_to IMAGE_PE_AREA_END       // 0x82-0x1ee: PE headers, written by the joiner
    .byte 0xff, 0xff

    // The boot-protocol header. Field names and offsets are those of boot::setup_header.
    .globl boot_header
boot_header:
    at IMAGE_HEADER
    .byte   0                       // setup_sects (joiner)
    .word   1                       // root_flags
    .long   0                       // syssize (joiner)
    .word   0                       // ram_size
    .word   0xffff                  // vid_mode: normal
    .word   0                       // root_dev
    .word   HEADER_BOOT_FLAG        // boot_flag
    at IMAGE_HEADER_JUMP
    .byte   0xeb, header_end - 1f   // jump: a short jump to the setup entry at 0x268
1:
    at IMAGE_HEADER_MAGIC
    .ascii  "HdrS"                  // header
    .word   HEADER_VERSION          // version
    .long   0                       // realmode_swtch
    .word   0x1000                  // start_sys_seg
    at IMAGE_HEADER_KERNEL_VERSION
    .word   0                       // kernel_version (joiner)
    .byte   0                       // type_of_loader
    .byte   HEADER_LOADFLAGS        // loadflags
    .word   0x8000                  // setup_move_size
    .long   0x100000                // code32_start
    .long   0                       // ramdisk_image
    .long   0                       // ramdisk_size
    .long   0                       // bootsect_kludge
    at IMAGE_HEADER_HEAP_END_PTR
    .word   0                       // heap_end_ptr (joiner)
    .byte   0                       // ext_loader_ver
    .byte   0                       // ext_loader_type
    .long   0                       // cmd_line_ptr
    .long   0x7fffffff              // initrd_addr_max
    at IMAGE_HEADER_KERNEL_ALIGNMENT
    .long   0x200000                // kernel_alignment; the joiner also makes it the PE
                                    // SectionAlignment
    .byte   1                       // relocatable_kernel
    .byte   13                      // min_alignment: 8 KiB
    .word   HEADER_XLOADFLAGS       // xloadflags
    .long   0x7ff                   // cmdline_size
    .long   0                       // hardware_subarch
    .quad   0                       // hardware_subarch_data
    at IMAGE_HEADER_PAYLOAD_OFFSET
    .long   0                       // payload_offset (joiner)
    .long   0                       // payload_length (joiner)
    .quad   0                       // setup_data
    .quad   0                       // pref_address (joiner)
    .long   0                       // init_size (joiner)
    .long   0                       // handover_offset (joiner)
header_end:
    at IMAGE_SETUP_ENTRY

    .section .note.GNU-stack, "", @progbits
