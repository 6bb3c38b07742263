// The boot services of the stub, each called here and nowhere else: pool blocks, pages at a
// fixed address and their release, the memory map, the handle list of a protocol (LocateHandle
// ByProtocol for the size, a pool block, the listing), a protocol of a handle, and the exit from
// boot services. Every call goes through the active context (efi_call). The placement of page
// blocks from the memory map is memory.h's.
//
// The wrappers are static: a file keeps a private copy of those it uses, which the compiler
// inlines or keeps beside the file's own code.
#pragma once

#include <stdint.h>

#include "efi.h"
#include "efi_console.h"
#include "efi_context.h"

// A pool block of `bytes` bytes of loader data into *block; the firmware's status. Always inlined:
// it is the one firmware call, written where it is used.
template <typename T>
__attribute__((always_inline)) inline efi_status allocate_pool(efi_uintn bytes, T** block) {
    return efi_call(active_efi_context->AllocatePool, EfiLoaderData, bytes, block);
}

// Gives back a pool block; the firmware's status.
[[maybe_unused]] static efi_status free_pool(void* block) {
    return efi_call(active_efi_context->FreePool, block);
}

// AllocatePages of `pages` pages of loader data at exactly `address`; the firmware's status.
[[maybe_unused]] static efi_status claim_pages_at(uint64_t address, uint32_t pages) {
    uint64_t where = address;
    return efi_call(active_efi_context->AllocatePages, AllocateAddress, EfiLoaderData, pages,
                    &where);
}

// Gives back `pages` pages at `address`; the firmware's status.
[[maybe_unused]] static efi_status free_pages(uint64_t address, uint32_t pages) {
    return efi_call(active_efi_context->FreePages, address, pages);
}

// Reads that the firmware answers with EFI_BUFFER_TOO_SMALL and the size it needs (the memory
// map, a file's information) are made with a buffer at most this many times: a firmware that
// asks for more on every try fails the read instead of holding the boot in the loop.
constexpr unsigned buffer_size_tries = 4;

// GetMemoryMap into `buffer`, of *map_size bytes: *map_size then holds the map's size (the size
// needed when the answer is EFI_BUFFER_TOO_SMALL), and the key, the descriptor size and the
// descriptor version are stored. The firmware's status, its answers not checked here.
[[maybe_unused]] static efi_status get_memory_map(uint32_t* map_size, void* buffer, uint32_t* key,
                                                  uint32_t* descriptor_size, uint32_t* version) {
    return efi_call(active_efi_context->GetMemoryMap, map_size, buffer, key, descriptor_size,
                    version);
}

// HandleProtocol: the interface of protocol `guid` on `handle` into *interface; the firmware's
// status.
template <typename T>
[[maybe_unused]] static efi_status handle_protocol(efi_handle handle, const efi_guid& guid,
                                                   T** interface) {
    return efi_call(active_efi_context->HandleProtocol, handle, &guid, interface);
}

// ExitBootServices for `image` with the key of the map last read; the firmware's status. After
// a success no boot service may be called any more.
[[maybe_unused]] static efi_status exit_boot_services(efi_handle image, uint32_t map_key) {
    return efi_call(active_efi_context->ExitBootServices, image, map_key);
}

// LocateHandle(ByProtocol) for the byte size of the list (no buffer) or into `buffer`.
[[maybe_unused]] static efi_status locate_handles(const efi_guid& guid, efi_uintn* bytes,
                                                  efi_handle* buffer) {
    return efi_call(active_efi_context->LocateHandle, ByProtocol, &guid,
                    static_cast<void*>(nullptr), bytes, buffer);
}

// The handle list of a protocol in a pool block of `bytes` (the size query's answer), or null
// (nothing held) when the block or the listing fails. `no_block_message`, when given, is printed
// when the pool block cannot be had; a failed listing prints nothing.
[[maybe_unused]] static efi_handle* handle_list(const efi_guid& guid, efi_uintn bytes,
                                                efi_uintn* count,
                                                const char* no_block_message = nullptr) {
    void* buffer = nullptr;
    if (efi_failed(allocate_pool(bytes, &buffer))) {
        if (no_block_message != nullptr) {
            console_print_ascii(no_block_message);
        }
        return nullptr;
    }
    const efi_uintn buffer_bytes = bytes;
    // A listing said to be longer than the buffer cannot have been written into it.
    if (efi_failed(locate_handles(guid, &bytes, static_cast<efi_handle*>(buffer))) ||
        bytes > buffer_bytes) {
        free_pool(buffer);
        return nullptr;
    }
    *count = bytes / sizeof(efi_handle);
    return static_cast<efi_handle*>(buffer);
}
