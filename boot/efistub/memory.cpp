// Firmware memory for the stub: the memory map, page blocks placed at addresses the stub picks
// from that map (highest below a ceiling, or first in map order), their release, and the move
// of the protected-mode part to its preferred address.
#include "memory.h"

#include "boot_services.h"
#include "efi_console.h"
#include "efi_context.h"

namespace {

// First attempt: room for 32 descriptors of the UEFI layout, plus one more.
constexpr uint32_t first_map_size = 0x500 + 40;
// Added to the size the firmware asks for, as the pool allocation may itself add a descriptor.
constexpr uint32_t map_slack = 40;
constexpr uint32_t min_alignment = efi_page_size;
constexpr uint64_t four_gib = 0x100000000ull;

uint64_t region_end(const efi_memory_descriptor* d) {
    return d->PhysicalStart + d->NumberOfPages * efi_page_size;
}

bool qualifies(const efi_memory_descriptor* d, uint32_t pages) {
    return d->Type == EfiConventionalMemory && d->NumberOfPages >= pages;
}

uint32_t raised_alignment(uint32_t alignment) {
    return alignment < min_alignment ? min_alignment : alignment;
}

// The map as both placements read it, with the request in whole pages and an alignment of at
// least a page.
struct placement_view {
    efi_memory_descriptor* map = nullptr;
    uint32_t stride = 0;
    uint32_t count = 0;
    uint32_t alignment = 0;
    uint32_t pages = 0;
};

// Reads the map for a placement of `size` bytes; on success the caller frees view->map.
efi_status read_placement_view(uint32_t size, uint32_t alignment, placement_view* view) {
    uint32_t map_size = 0;
    const efi_status status =
        fetch_memory_map(&view->map, &map_size, &view->stride, nullptr, nullptr);
    if (efi_failed(status)) {
        return status;
    }
    view->alignment = raised_alignment(alignment);
    view->pages = page_count(size);
    view->count = descriptor_count(map_size, view->stride);
    return EFI_SUCCESS;
}

// The highest candidate of the map for `size` bytes ending at or below `max`, or 0.
uint64_t highest_candidate(const placement_view& v, uint32_t size, uint64_t max) {
    uint64_t best = 0;
    for (uint32_t i = 0; i < v.count; ++i) {
        const efi_memory_descriptor* d = descriptor_at(v.map, v.stride, i);
        if (!qualifies(d, v.pages)) {
            continue;
        }
        uint64_t end = region_end(d);
        if (end > max) {
            end = max;
        }
        if (d->PhysicalStart + size > end) {
            continue;
        }
        const uint64_t candidate = (end - size) & ~static_cast<uint64_t>(v.alignment - 1);
        if (candidate < d->PhysicalStart || candidate == 0) {
            continue;
        }
        if (candidate > best) {
            best = candidate;
        }
    }
    return best;
}

}  // namespace

efi_status fetch_memory_map(efi_memory_descriptor** map, uint32_t* map_size,
                            uint32_t* descriptor_size, uint32_t* descriptor_version,
                            uint32_t* map_key) {
    uint32_t attempt = first_map_size;
    efi_status status = EFI_BUFFER_TOO_SMALL;
    for (unsigned tries = 0; tries < buffer_size_tries; ++tries) {
        *map_size = attempt;
        void* buffer = nullptr;
        status = allocate_pool(*map_size, &buffer);
        if (efi_failed(status)) {
            return status;
        }
        uint32_t key = 0;
        uint32_t version = 0;
        status = get_memory_map(map_size, buffer, &key, descriptor_size, &version);
        if (status == EFI_BUFFER_TOO_SMALL) {
            free_pool(buffer);
            attempt = *map_size + map_slack;
            continue;
        }
        // A map said to be longer than its buffer cannot have been written into it, and at a
        // stride below the descriptor's size the last descriptors would be read past the end of
        // the map: neither is an answer.
        if (!efi_failed(status) &&
            (*map_size > attempt || *descriptor_size < sizeof(efi_memory_descriptor))) {
            status = EFI_DEVICE_ERROR;
        }
        if (efi_failed(status)) {
            free_pool(buffer);
            return status;
        }
        if (map_key != nullptr) {
            *map_key = key;
        }
        if (descriptor_version != nullptr) {
            *descriptor_version = version;
        }
        *map = static_cast<efi_memory_descriptor*>(buffer);
        return EFI_SUCCESS;
    }
    return status;
}

efi_status alloc_pages_highest(uint32_t size, uint32_t alignment, uint32_t* address, uint32_t max) {
    placement_view v;
    efi_status status = read_placement_view(size, alignment, &v);
    if (efi_failed(status)) {
        return status;
    }

    // Each refusal lowers the ceiling to the refused address, so the search always ends.
    uint64_t ceiling = max;
    for (;;) {
        const uint64_t best = highest_candidate(v, size, ceiling);
        if (best == 0) {
            status = EFI_NOT_FOUND;
            break;
        }
        if (!efi_failed(claim_pages_at(best, v.pages))) {
            *address = static_cast<uint32_t>(best);
            status = EFI_SUCCESS;
            break;
        }
        ceiling = best;
    }
    free_pool(v.map);
    return status;
}

efi_status alloc_pages_lowest(uint32_t size, uint32_t alignment, uint32_t* address) {
    placement_view v;
    efi_status status = read_placement_view(size, alignment, &v);
    if (efi_failed(status)) {
        return status;
    }

    status = EFI_NOT_FOUND;
    for (uint32_t i = 0; i < v.count; ++i) {
        const efi_memory_descriptor* d = descriptor_at(v.map, v.stride, i);
        if (!qualifies(d, v.pages)) {
            continue;
        }
        // Address 0 is never handed out: such a region is searched from 8 on.
        const uint64_t start = d->PhysicalStart == 0 ? 8 : d->PhysicalStart;
        const uint64_t candidate =
            (start + v.alignment - 1) & ~static_cast<uint64_t>(v.alignment - 1);
        // The result is a 32-bit address: a block that would not lie wholly below 4 GiB is
        // no fit.
        if (candidate + size > region_end(d) || candidate + size > four_gib) {
            continue;
        }
        if (!efi_failed(claim_pages_at(candidate, v.pages))) {
            *address = static_cast<uint32_t>(candidate);
            status = EFI_SUCCESS;
            break;
        }
    }
    free_pool(v.map);
    return status;
}

void release_pages(uint32_t size, uint32_t address) {
    if (size == 0) {
        return;
    }
    free_pages(address, page_count(size));
}

efi_status efi_relocate_kernel(uint32_t* image_address, uint32_t image_size, uint32_t alloc_size,
                               uint32_t preferred, uint32_t alignment) {
    // The alignment is the record's kernel_alignment, which the loader rounds the load address
    // to as well: 0 or a value that is not a power of two makes no alignment.
    if (image_address == nullptr || image_size == 0 || alloc_size == 0 || image_size > alloc_size ||
        alignment == 0 || (alignment & (alignment - 1)) != 0) {
        return EFI_INVALID_PARAMETER;
    }
    uint32_t target = preferred;
    if (efi_failed(claim_pages_at(preferred, page_count(alloc_size)))) {
        const efi_status status = alloc_pages_lowest(alloc_size, alignment, &target);
        if (efi_failed(status)) {
            console_print_ascii("EFI stub: ERROR: Failed to allocate usable memory for kernel.\n");
            return status;
        }
    }
    const uint8_t* from = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(*image_address));
    uint8_t* to = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(target));
    for (uint32_t i = 0; i < image_size; ++i) {
        to[i] = from[i];
    }
    *image_address = target;
    return EFI_SUCCESS;
}
