// Any memory map converts within its bounds: with the kind-1 block sized as the exit from boot
// services sizes it, the conversion always succeeds, writes no more entries than descriptors
// and links the block exactly when more than 128 entries came out, as many as e820_entry_count
// (the count the exit from boot services checks beforehand) says.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "e820.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // First byte: the stride beyond the 40-byte descriptor (firmware may pad it).
    const uint32_t stride = sizeof(efi_memory_descriptor) + (data[0] & 0x1f);
    data++;
    size--;
    // Each 10 input bytes make one descriptor: type, then start and page count in pages so that
    // neighbours often touch.
    const uint32_t n = static_cast<uint32_t>(size / 10);
    std::vector<uint8_t> map(n * stride + 1);
    uint64_t cursor = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* p = data + i * 10;
        efi_memory_descriptor d{};
        d.Type = p[0] % 17;
        uint32_t skip, pages;
        std::memcpy(&skip, p + 1, 4);
        std::memcpy(&pages, p + 5, 4);
        cursor += (p[9] & 1) ? 0 : uint64_t{skip} * 4096;
        d.PhysicalStart = cursor;
        d.NumberOfPages = pages % 0x100000;
        cursor += d.NumberOfPages * 4096;
        std::memcpy(map.data() + i * stride, &d, sizeof d);
    }
    static boot::boot_params record;
    std::memset(&record, 0, sizeof record);
    record.efi.map_address_lo = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(map.data()));
    record.efi.map_bytes = n * stride;
    record.efi.descriptor_size = stride;
    std::vector<uint8_t> block;
    boot::setup_data* extra = nullptr;
    if (n > boot::e820_max_entries) {
        block.assign(16 + 20 * (n - boot::e820_max_entries), 0);
        extra = reinterpret_cast<boot::setup_data*>(block.data());
    }
    if (!convert_map_to_e820(&record, extra, static_cast<uint32_t>(block.size()))) abort();
    if (record.e820_entries > boot::e820_max_entries || record.e820_entries > n) abort();
    const uint32_t counted = e820_entry_count(
        reinterpret_cast<const efi_memory_descriptor*>(map.data()), n * stride, stride);
    if ((counted > boot::e820_max_entries) != (record.hdr.setup_data != 0)) abort();
    if (counted <= boot::e820_max_entries && record.e820_entries != counted) abort();
    if (record.hdr.setup_data != 0) {
        if (record.e820_entries != boot::e820_max_entries || extra == nullptr) abort();
        if (record.hdr.setup_data != reinterpret_cast<uintptr_t>(extra)) abort();
        if (extra->type != 1 || extra->len == 0 || extra->len % 20 != 0 ||
            extra->len > 20 * (n - boot::e820_max_entries))
            abort();
    }
    return 0;
}
