// Fixed places and values of the image's first sector and boot-protocol header, as plain
// defines so that header.S can include them. image_layout.cpp pins each to the joiner's
// constants and to boot::setup_header; header.S stops the build when a field it assembles does
// not land at its place.
#pragma once

// First sector, around the boot-sector stub.
#define IMAGE_E_LFANEW 0x3c      // e_lfanew, written by the joiner
#define IMAGE_STUB_MESSAGE 0x40  // the stub's message
#define IMAGE_PE_HEADERS 0x82    // room for the PE headers, up to IMAGE_PE_AREA_END
#define IMAGE_PE_AREA_END 0x1ef  // then two 0xff bytes

// Boot-protocol header fields (image offset = 0x1f1 + offset in boot::setup_header).
#define IMAGE_HEADER 0x1f1  // setup_sects, the header's first field
#define IMAGE_HEADER_JUMP 0x200
#define IMAGE_HEADER_MAGIC 0x202  // "HdrS"
#define IMAGE_HEADER_KERNEL_VERSION 0x20e
#define IMAGE_HEADER_HEAP_END_PTR 0x224
#define IMAGE_HEADER_KERNEL_ALIGNMENT 0x230
#define IMAGE_HEADER_PAYLOAD_OFFSET 0x248
#define IMAGE_SETUP_ENTRY 0x268  // the header's end: the setup entry

// Fixed header values.
#define HEADER_BOOT_FLAG 0xaa55
#define HEADER_VERSION 0x020d     // boot protocol 2.13
#define HEADER_LOADFLAGS 0x01     // LOADED_HIGH
#define HEADER_XLOADFLAGS 0x0004  // XLF_EFI_HANDOVER_32
