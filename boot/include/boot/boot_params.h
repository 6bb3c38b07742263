// The two records that tie the boot image together: the boot-protocol header (image offsets
// 0x1f1-0x267) and the 4096-byte boot-parameter record whose address travels in ESI from its
// builder through the loader to the kernel proper. Every field of both is declared here once;
// every offset and size is pinned below its struct.
//
// Freestanding: usable from the 16-bit setup, the 32-bit loader and EFI stub, the stand-in
// kernel, host tools and host tests alike (fixed-width types only, no pointers).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace boot {

// ---------------------------------------------------------------------------------------------
// Boot-protocol header. The image offset of a field equals its offset in the record, because
// the record's copy `hdr` sits at record offset 0x1f1.
constexpr uint32_t header_image_offset = 0x1f1;
constexpr uint32_t header_magic = 0x53726448;  // "HdrS"
constexpr uint16_t protocol_version = 0x020d;
constexpr uint16_t boot_sector_signature = 0xaa55;

// loadflags
constexpr uint8_t LOADED_HIGH = 0x01;
constexpr uint8_t KEEP_SEGMENTS = 0x40;
constexpr uint8_t CAN_USE_HEAP = 0x80;

// xloadflags
constexpr uint16_t XLF_CAN_BE_LOADED_ABOVE_4G = 0x0002;
constexpr uint16_t XLF_EFI_HANDOVER_32 = 0x0004;

// Old command-line protocol: two u16 words at these offsets of the loaded real-mode segment.
constexpr uint16_t old_cmdline_magic_offset = 0x20;
constexpr uint16_t old_cmdline_offset_offset = 0x22;
constexpr uint16_t old_cmdline_magic_value = 0xa33f;

struct __attribute__((packed)) setup_header {
    uint8_t setup_sects;             // 0x1f1
    uint16_t root_flags;             // 0x1f2
    uint32_t syssize;                // 0x1f4
    uint16_t ram_size;               // 0x1f8
    uint16_t vid_mode;               // 0x1fa
    uint16_t root_dev;               // 0x1fc
    uint16_t boot_flag;              // 0x1fe
    uint8_t jump[2];                 // 0x200
    uint32_t header;                 // 0x202
    uint16_t version;                // 0x206
    uint32_t realmode_swtch;         // 0x208
    uint16_t start_sys_seg;          // 0x20c
    uint16_t kernel_version;         // 0x20e
    uint8_t type_of_loader;          // 0x210
    uint8_t loadflags;               // 0x211
    uint16_t setup_move_size;        // 0x212
    uint32_t code32_start;           // 0x214
    uint32_t ramdisk_image;          // 0x218
    uint32_t ramdisk_size;           // 0x21c
    uint32_t bootsect_kludge;        // 0x220
    uint16_t heap_end_ptr;           // 0x224
    uint8_t ext_loader_ver;          // 0x226
    uint8_t ext_loader_type;         // 0x227
    uint32_t cmd_line_ptr;           // 0x228
    uint32_t initrd_addr_max;        // 0x22c
    uint32_t kernel_alignment;       // 0x230
    uint8_t relocatable_kernel;      // 0x234
    uint8_t min_alignment;           // 0x235
    uint16_t xloadflags;             // 0x236
    uint32_t cmdline_size;           // 0x238
    uint32_t hardware_subarch;       // 0x23c
    uint64_t hardware_subarch_data;  // 0x240
    uint32_t payload_offset;         // 0x248
    uint32_t payload_length;         // 0x24c
    uint64_t setup_data;             // 0x250
    uint64_t pref_address;           // 0x258
    uint32_t init_size;              // 0x260
    uint32_t handover_offset;        // 0x264
};

#define BOOT_HDR_AT(field, image_offset) \
    static_assert(offsetof(setup_header, field) + header_image_offset == (image_offset), #field)
static_assert(sizeof(setup_header) == 119);
BOOT_HDR_AT(setup_sects, 0x1f1);
BOOT_HDR_AT(root_flags, 0x1f2);
BOOT_HDR_AT(syssize, 0x1f4);
BOOT_HDR_AT(ram_size, 0x1f8);
BOOT_HDR_AT(vid_mode, 0x1fa);
BOOT_HDR_AT(root_dev, 0x1fc);
BOOT_HDR_AT(boot_flag, 0x1fe);
BOOT_HDR_AT(jump, 0x200);
BOOT_HDR_AT(header, 0x202);
BOOT_HDR_AT(version, 0x206);
BOOT_HDR_AT(realmode_swtch, 0x208);
BOOT_HDR_AT(start_sys_seg, 0x20c);
BOOT_HDR_AT(kernel_version, 0x20e);
BOOT_HDR_AT(type_of_loader, 0x210);
BOOT_HDR_AT(loadflags, 0x211);
BOOT_HDR_AT(setup_move_size, 0x212);
BOOT_HDR_AT(code32_start, 0x214);
BOOT_HDR_AT(ramdisk_image, 0x218);
BOOT_HDR_AT(ramdisk_size, 0x21c);
BOOT_HDR_AT(bootsect_kludge, 0x220);
BOOT_HDR_AT(heap_end_ptr, 0x224);
BOOT_HDR_AT(ext_loader_ver, 0x226);
BOOT_HDR_AT(ext_loader_type, 0x227);
BOOT_HDR_AT(cmd_line_ptr, 0x228);
BOOT_HDR_AT(initrd_addr_max, 0x22c);
BOOT_HDR_AT(kernel_alignment, 0x230);
BOOT_HDR_AT(relocatable_kernel, 0x234);
BOOT_HDR_AT(min_alignment, 0x235);
BOOT_HDR_AT(xloadflags, 0x236);
BOOT_HDR_AT(cmdline_size, 0x238);
BOOT_HDR_AT(hardware_subarch, 0x23c);
BOOT_HDR_AT(hardware_subarch_data, 0x240);
BOOT_HDR_AT(payload_offset, 0x248);
BOOT_HDR_AT(payload_length, 0x24c);
BOOT_HDR_AT(setup_data, 0x250);
BOOT_HDR_AT(pref_address, 0x258);
BOOT_HDR_AT(init_size, 0x260);
BOOT_HDR_AT(handover_offset, 0x264);
#undef BOOT_HDR_AT

// ---------------------------------------------------------------------------------------------
// Screen description at the start of the record.
constexpr uint8_t VIDEO_TYPE_VGA = 0x01;
constexpr uint8_t VIDEO_TYPE_EFI = 0x70;
constexpr uint8_t VIDEO_FLAGS_NOCURSOR = 0x01;
constexpr uint32_t VIDEO_CAPS_GOP = 0x01;

struct __attribute__((packed)) screen_info {
    uint8_t cursor_col;        // 0x00
    uint8_t cursor_row;        // 0x01
    uint16_t extended_mem_kb;  // 0x02
    uint16_t video_page;       // 0x04
    uint8_t video_mode;        // 0x06
    uint8_t video_cols;        // 0x07
    uint8_t video_flags;       // 0x08
    uint8_t gap_09;
    uint16_t ega_info;  // 0x0a
    uint16_t gap_0c;
    uint8_t video_lines;   // 0x0e
    uint8_t video_type;    // 0x0f
    uint16_t font_height;  // 0x10
    uint16_t fb_width;     // 0x12
    uint16_t fb_height;    // 0x14
    uint16_t fb_depth;     // 0x16
    uint32_t fb_base;      // 0x18
    uint32_t fb_size;      // 0x1c
    uint8_t gap_20[4];
    uint16_t fb_line_bytes;  // 0x24
    uint8_t red_bits;        // 0x26
    uint8_t red_shift;       // 0x27
    uint8_t green_bits;      // 0x28
    uint8_t green_shift;     // 0x29
    uint8_t blue_bits;       // 0x2a
    uint8_t blue_shift;      // 0x2b
    uint8_t reserved_bits;   // 0x2c
    uint8_t reserved_shift;  // 0x2d
    uint8_t gap_2e[4];
    uint16_t fb_pages;  // 0x32
    uint8_t gap_34[2];
    uint32_t video_caps;  // 0x36
    uint8_t gap_3a[6];
};

static_assert(sizeof(screen_info) == 64);
static_assert(offsetof(screen_info, cursor_col) == 0x00);
static_assert(offsetof(screen_info, cursor_row) == 0x01);
static_assert(offsetof(screen_info, extended_mem_kb) == 0x02);
static_assert(offsetof(screen_info, video_page) == 0x04);
static_assert(offsetof(screen_info, video_mode) == 0x06);
static_assert(offsetof(screen_info, video_cols) == 0x07);
static_assert(offsetof(screen_info, video_flags) == 0x08);
static_assert(offsetof(screen_info, ega_info) == 0x0a);
static_assert(offsetof(screen_info, video_lines) == 0x0e);
static_assert(offsetof(screen_info, video_type) == 0x0f);
static_assert(offsetof(screen_info, font_height) == 0x10);
static_assert(offsetof(screen_info, fb_width) == 0x12);
static_assert(offsetof(screen_info, fb_height) == 0x14);
static_assert(offsetof(screen_info, fb_depth) == 0x16);
static_assert(offsetof(screen_info, fb_base) == 0x18);
static_assert(offsetof(screen_info, fb_size) == 0x1c);
static_assert(offsetof(screen_info, fb_line_bytes) == 0x24);
static_assert(offsetof(screen_info, red_bits) == 0x26);
static_assert(offsetof(screen_info, red_shift) == 0x27);
static_assert(offsetof(screen_info, green_bits) == 0x28);
static_assert(offsetof(screen_info, green_shift) == 0x29);
static_assert(offsetof(screen_info, blue_bits) == 0x2a);
static_assert(offsetof(screen_info, blue_shift) == 0x2b);
static_assert(offsetof(screen_info, reserved_bits) == 0x2c);
static_assert(offsetof(screen_info, reserved_shift) == 0x2d);
static_assert(offsetof(screen_info, fb_pages) == 0x32);
static_assert(offsetof(screen_info, video_caps) == 0x36);

// ---------------------------------------------------------------------------------------------
// Firmware memory-map description, written by the EFI stub.
constexpr char efi_loader_tag_32[4] = {'E', 'L', '3', '2'};

struct __attribute__((packed)) efi_info {
    char loader_tag[4];           // 0x00
    uint32_t system_table_lo;     // 0x04
    uint32_t descriptor_size;     // 0x08
    uint32_t descriptor_version;  // 0x0c
    uint32_t map_address_lo;      // 0x10
    uint32_t map_bytes;           // 0x14
    uint32_t system_table_hi;     // 0x18
    uint32_t map_address_hi;      // 0x1c
};

static_assert(sizeof(efi_info) == 32);
static_assert(offsetof(efi_info, loader_tag) == 0x00);
static_assert(offsetof(efi_info, system_table_lo) == 0x04);
static_assert(offsetof(efi_info, descriptor_size) == 0x08);
static_assert(offsetof(efi_info, descriptor_version) == 0x0c);
static_assert(offsetof(efi_info, map_address_lo) == 0x10);
static_assert(offsetof(efi_info, map_bytes) == 0x14);
static_assert(offsetof(efi_info, system_table_hi) == 0x18);
static_assert(offsetof(efi_info, map_address_hi) == 0x1c);

// ---------------------------------------------------------------------------------------------
// One memory-map row.
enum e820_type : uint32_t {
    E820_USABLE = 1,
    E820_RESERVED = 2,
    E820_ACPI = 3,
    E820_NVS = 4,
    E820_UNUSABLE = 5,
};

struct __attribute__((packed)) e820_entry {
    uint64_t addr;  // 0x00
    uint64_t size;  // 0x08
    uint32_t type;  // 0x10
};

static_assert(sizeof(e820_entry) == 20);
static_assert(offsetof(e820_entry, addr) == 0);
static_assert(offsetof(e820_entry, size) == 8);
static_assert(offsetof(e820_entry, type) == 16);

constexpr unsigned e820_max_entries = 128;

// ---------------------------------------------------------------------------------------------
// The boot-parameter record.
struct __attribute__((packed)) boot_params {
    screen_info screen;         // 0x000
    uint8_t apm_bios_info[20];  // 0x040
    uint8_t gap_054[12];
    uint32_t ist_info[4];  // 0x060: EAX, EBX, ECX, EDX of INT 15h AX=E980h
    uint8_t gap_070[48];
    uint8_t sys_desc_table[16];  // 0x0a0
    uint8_t gap_0b0[16];
    uint32_t ext_ramdisk_image;  // 0x0c0
    uint32_t ext_ramdisk_size;   // 0x0c4
    uint8_t gap_0c8[120];
    uint8_t edid_info[128];  // 0x140
    efi_info efi;            // 0x1c0
    uint32_t alt_mem_k;      // 0x1e0
    uint32_t scratch;        // 0x1e4
    uint8_t e820_entries;    // 0x1e8
    uint8_t gap_1e9[2];
    uint8_t kbd_status;  // 0x1eb
    uint8_t gap_1ec[3];
    uint8_t sentinel;  // 0x1ef
    uint8_t gap_1f0;
    setup_header hdr;  // 0x1f1
    uint8_t gap_268[104];
    e820_entry e820_map[e820_max_entries];  // 0x2d0
    uint8_t gap_cd0[816];
};

static_assert(sizeof(boot_params) == 4096);
static_assert(offsetof(boot_params, screen) == 0x000);
static_assert(offsetof(boot_params, apm_bios_info) == 0x040);
static_assert(offsetof(boot_params, ist_info) == 0x060);
static_assert(offsetof(boot_params, sys_desc_table) == 0x0a0);
static_assert(offsetof(boot_params, ext_ramdisk_image) == 0x0c0);
static_assert(offsetof(boot_params, ext_ramdisk_size) == 0x0c4);
static_assert(offsetof(boot_params, edid_info) == 0x140);
static_assert(offsetof(boot_params, efi) == 0x1c0);
static_assert(offsetof(boot_params, alt_mem_k) == 0x1e0);
static_assert(offsetof(boot_params, scratch) == 0x1e4);
static_assert(offsetof(boot_params, e820_entries) == 0x1e8);
static_assert(offsetof(boot_params, kbd_status) == 0x1eb);
static_assert(offsetof(boot_params, sentinel) == 0x1ef);
static_assert(offsetof(boot_params, hdr) == 0x1f1);
static_assert(offsetof(boot_params, e820_map) == 0x2d0);
static_assert(offsetof(boot_params, gap_cd0) == 0xcd0);

// Ranges the loader zeroes, in this order, when `sentinel` is nonzero: a boot loader copied
// image bytes from below the header into its record and brought stale bytes along.
struct byte_range {
    uint16_t offset;
    uint16_t length;
};
constexpr byte_range stale_ranges[] = {
    {0x0c0, 256}, {0x1eb, 4}, {0x1ef, 2}, {0x268, 40}, {0xcd0, 48}, {0xeec, 276},
};
static_assert(0xeec + 276 == sizeof(boot_params));

// ---------------------------------------------------------------------------------------------
// setup_data records chained from hdr.setup_data.
enum setup_data_type : uint32_t {
    SETUP_E820_EXT = 1,
    SETUP_PCI = 3,
};

struct __attribute__((packed)) setup_data {
    uint64_t next;  // physical address of the next record, 0 = last
    uint32_t type;
    uint32_t len;  // bytes of data after this 16-byte head
    // uint8_t data[len] follows
};
static_assert(sizeof(setup_data) == 16);
static_assert(offsetof(setup_data, next) == 0);
static_assert(offsetof(setup_data, type) == 8);
static_assert(offsetof(setup_data, len) == 12);

}  // namespace boot
