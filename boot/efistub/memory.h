// The stub's memory layer: the firmware memory map, page blocks placed where the stub picks,
// the image move, and the small rules that the placements, the exit from boot services and the
// tests share.
#pragma once

#include <stdint.h>

#include "efi.h"

#pragma GCC visibility push(hidden)

extern "C" {

// Reads the firmware memory map into a pool block that the caller frees. A map said to be longer
// than the block, or whose descriptor size is below the 40 bytes of a descriptor, is refused
// (EFI_DEVICE_ERROR, no block held); so is a map still too large for the block after
// buffer_size_tries reads (EFI_BUFFER_TOO_SMALL, no block held). Prints nothing.
efi_status fetch_memory_map(efi_memory_descriptor** map, uint32_t* map_size,
                            uint32_t* descriptor_size, uint32_t* descriptor_version,
                            uint32_t* map_key);
efi_status alloc_pages_highest(uint32_t size, uint32_t alignment, uint32_t* address, uint32_t max);
efi_status alloc_pages_lowest(uint32_t size, uint32_t alignment, uint32_t* address);
void release_pages(uint32_t size, uint32_t address);

// Moves the protected-mode part: claims `alloc_size` bytes at `preferred`, or failing that at
// the lowest free conventional memory aligned to `alignment`, copies `image_size` bytes from
// *image_address there (ascending, byte by byte) and stores the new address in *image_address.
// EFI_INVALID_PARAMETER, with nothing changed, for a null pointer, a zero size, an image
// larger than the allocation, or an alignment that is 0 or not a power of two. The old pages
// are kept.
efi_status efi_relocate_kernel(uint32_t* image_address, uint32_t image_size, uint32_t alloc_size,
                               uint32_t preferred, uint32_t alignment);

}  // extern "C"

// Whole 4096-byte pages that hold `size` bytes (0 for 0). Counted in 64 bits: a size within
// the last page below 4 GiB needs 0x100000 pages, where 32-bit rounding would wrap to 0.
constexpr uint32_t page_count(uint32_t size) {
    return static_cast<uint32_t>((uint64_t(size) + efi_page_size - 1) / efi_page_size);
}

// Descriptors in a map of `map_size` bytes with the given stride; a stride of 0 gives an empty
// map rather than a division by zero (fetch_memory_map refuses strides below a descriptor, but
// the conversion reads the stride back from the record).
constexpr uint32_t descriptor_count(uint32_t map_size, uint32_t descriptor_size) {
    return descriptor_size == 0 ? 0 : map_size / descriptor_size;
}

// Descriptor i of a map, at the firmware's stride.
inline efi_memory_descriptor* descriptor_at(efi_memory_descriptor* map, uint32_t descriptor_size,
                                            uint32_t i) {
    return reinterpret_cast<efi_memory_descriptor*>(reinterpret_cast<uint8_t*>(map) +
                                                    i * descriptor_size);
}

#pragma GCC visibility pop
