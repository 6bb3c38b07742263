#include "unpack.h"

#include <stddef.h>

#include <boot/boot_params.h>

#include "console.h"
#include "fatal.h"
#include "gunzip.h"
#include "heap.h"
#include "placement.h"
#include "boot_string.h"
#include "start_layout.h"

// The start-up assembly reads the record through these offsets.
static_assert(offsetof(boot::boot_params, scratch) + 4 == RECORD_SCRATCH_END);
static_assert(offsetof(boot::boot_params, hdr) + offsetof(boot::setup_header, loadflags) ==
              RECORD_LOADFLAGS);
static_assert(offsetof(boot::boot_params, hdr) + offsetof(boot::setup_header, kernel_alignment) ==
              RECORD_KERNEL_ALIGNMENT);
static_assert(boot::KEEP_SEGMENTS == LOADFLAGS_KEEP_SEGMENTS);
static_assert(kernel_phys_base == MIN_LOAD_ADDRESS);
static_assert(output_alignment == OUTPUT_ALIGNMENT);
static_assert(heap_address_limit == HEAP_ADDRESS_LIMIT);

namespace {

constexpr uint32_t elf_magic = 0x464c457f;  // 0x7f 'E' 'L' 'F'
constexpr uint32_t pt_load = 1;

// The ELF header fields the loader reads; the copy it works from is the whole 52 bytes.
struct __attribute__((packed)) elf32_header {
    uint32_t magic;
    uint8_t ident_rest[12];
    uint16_t type;
    uint16_t machine;
    uint32_t version;
    uint32_t entry;
    uint32_t phoff;
    uint32_t shoff;
    uint32_t flags;
    uint16_t ehsize;
    uint16_t phentsize;
    uint16_t phnum;
    uint16_t shentsize;
    uint16_t shnum;
    uint16_t shstrndx;
};
static_assert(sizeof(elf32_header) == 52);
static_assert(offsetof(elf32_header, phoff) == 28);
static_assert(offsetof(elf32_header, phnum) == 44);

struct __attribute__((packed)) elf32_phdr {
    uint32_t type;
    uint32_t offset;
    uint32_t vaddr;
    uint32_t paddr;
    uint32_t filesz;
    uint32_t memsz;
    uint32_t flags;
    uint32_t align;
};
static_assert(sizeof(elf32_phdr) == 32);
static_assert(offsetof(elf32_phdr, offset) == 4);
static_assert(offsetof(elf32_phdr, paddr) == 12);
static_assert(offsetof(elf32_phdr, filesz) == 16);

// [start, start + length) lies inside [0, limit).
inline bool within(uint32_t start, uint32_t length, uint32_t limit) {
    return start <= limit && length <= limit - start;
}

}  // namespace

extern "C" {

void clear_stale_boot_fields(uint32_t record) {
    auto* bytes = reinterpret_cast<uint8_t*>(record);
    if (!reinterpret_cast<boot::boot_params*>(record)->sentinel) return;
    for (const auto& range : boot::stale_ranges)
        for (uint32_t i = 0; i < range.length; ++i) bytes[range.offset + i] = 0;
}

void console_setup() {
    const text_screen screen = text_screen_of(boot_record_ptr);
    console_vram_base = screen.vram_base;
    console_crtc_port = screen.crtc_port;
    console_lines = screen.lines;
    console_cols = screen.cols;
}

void load_elf_segments(uint32_t output, uint32_t output_length) {
    elf32_header header;
    if (output_length < sizeof header) fatal_error("Kernel is not a valid ELF file");
    mem_copy(&header, reinterpret_cast<const void*>(output), sizeof header);
    if (header.magic != elf_magic) fatal_error("Kernel is not a valid ELF file");

    const uint32_t table_bytes = header.phnum * sizeof(elf32_phdr);
    auto* table = static_cast<elf32_phdr*>(heap_alloc(static_cast<int32_t>(table_bytes)));
    if (!table) fatal_error("Failed to allocate space for phdrs");
    // The table must be read before any segment lands on it.
    if (!within(header.phoff, table_bytes, output_length))
        fatal_error("Kernel is not a valid ELF file");
    mem_copy(table, reinterpret_cast<const void*>(output + header.phoff), table_bytes);

    // Both ends of every copy stay inside the inflated data, so a damaged table cannot
    // make the loader write beyond its output area.
    for (uint32_t i = 0; i < header.phnum; ++i) {
        const elf32_phdr& ph = table[i];
        if (ph.type != pt_load) continue;
        const uint32_t dest = ph.paddr - kernel_phys_base;
        if (ph.paddr < kernel_phys_base || !within(dest, ph.filesz, output_length) ||
            !within(ph.offset, ph.filesz, output_length))
            fatal_error("Kernel is not a valid ELF file");
        mem_copy(reinterpret_cast<void*>(output + dest),
                 reinterpret_cast<const void*>(output + ph.offset), ph.filesz);
    }
    heap_free(table);
}

void apply_relocations(uint32_t output, uint32_t output_length) {
    const uint32_t delta = output - kernel_phys_base;
    if (delta == 0) return;
    const uint32_t end = output + output_length;
    // The walk stops at the list's leading zero; running out of output before it is a list
    // that names fields outside the kernel.
    for (uint32_t p = end - 4;; p -= 4) {
        if (p < output || p >= end) fatal_error("32-bit relocation outside of kernel!\n");
        uint32_t entry;
        __builtin_memcpy(&entry, reinterpret_cast<const void*>(p), 4);
        if (entry == 0) break;
        const uint32_t address = entry - kernel_virt_base + output;
        if (address < output || address > end)
            fatal_error("32-bit relocation outside of kernel!\n");
        // Fields need not be 4-byte aligned.
        uint32_t field;
        __builtin_memcpy(&field, reinterpret_cast<const void*>(address), 4);
        field += delta;
        __builtin_memcpy(reinterpret_cast<void*>(address), &field, 4);
    }
}

uint32_t unpack_kernel(uint32_t record, uint32_t heap, uint32_t payload, uint32_t payload_length,
                       uint32_t output, uint32_t output_length) {
    boot_record_ptr = record;
    clear_stale_boot_fields(record);
    console_setup();
    heap_start = heap;
    heap_end = heap + heap_size;

    // The start-up has refused such addresses before its move (choose_load_address); these
    // checks keep the routine's own contract.
    if (output & (output_alignment - 1)) fatal_error(misaligned_destination_message);
    if (heap > heap_address_limit) fatal_error(destination_too_large_message);

    gunzip_payload(payload, payload_length, output, output_length, no_refill);
    load_elf_segments(output, output_length);
    apply_relocations(output, output_length);
    return output;
}
}
