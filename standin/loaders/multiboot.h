// The parts of the multiboot (version 1) boot information that the test boot loader reads.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t multiboot_boot_magic = 0x2badb002;  // EAX at entry

constexpr uint32_t mbi_flag_mem = 1u << 0;
constexpr uint32_t mbi_flag_cmdline = 1u << 2;
constexpr uint32_t mbi_flag_mods = 1u << 3;
constexpr uint32_t mbi_flag_mmap = 1u << 6;

struct __attribute__((packed)) multiboot_info {
    uint32_t flags;        // 0
    uint32_t mem_lower;    // 4: KiB below 1 MiB
    uint32_t mem_upper;    // 8: KiB above 1 MiB
    uint32_t boot_device;  // 12
    uint32_t cmdline;      // 16
    uint32_t mods_count;   // 20
    uint32_t mods_addr;    // 24
    uint32_t syms[4];      // 28
    uint32_t mmap_length;  // 44
    uint32_t mmap_addr;    // 48
};
static_assert(offsetof(multiboot_info, cmdline) == 16);
static_assert(offsetof(multiboot_info, mods_count) == 20);
static_assert(offsetof(multiboot_info, mmap_length) == 44);
static_assert(offsetof(multiboot_info, mmap_addr) == 48);

struct __attribute__((packed)) multiboot_module {
    uint32_t mod_start;
    uint32_t mod_end;  // first byte after the module
    uint32_t string;
    uint32_t reserved;
};
static_assert(sizeof(multiboot_module) == 16);

// One memory-map row; `size` counts the bytes after itself, so rows are size + 4 apart.
struct __attribute__((packed)) multiboot_mmap_entry {
    uint32_t size;
    uint64_t addr;
    uint64_t len;
    uint32_t type;
};
static_assert(sizeof(multiboot_mmap_entry) == 24);
