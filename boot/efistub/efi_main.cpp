// efi_main: the facts only the firmware knows (frame buffer, option ROMs, memory map) go into
// the record, the image moves to its preferred address, boot services are left, the firmware
// map becomes the E820 table and the boot GDT is installed.
#include "efi_main.h"

#include <boot/selectors.h>

#include "boot_services.h"
#include "e820.h"
#include "efi_console.h"
#include "efi_context.h"
#include "graphics.h"
#include "memory.h"
#include "pci_rom.h"
#include "setup_list.h"

namespace {

constexpr uint32_t alt_mem_k_efi = 0x8000;
constexpr uint16_t boot_gdt_limit = boot_gdt_bytes - 1;
constexpr uint32_t boot_gdt_alignment = 8;

uint32_t address_of(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

boot::boot_params* fail_main() {
    console_print_ascii("efi_main() failed!\n");
    return nullptr;
}

// Bytes of a kind-1 block for a map of `count` descriptors.
uint32_t extra_block_bytes(uint32_t count) {
    return sizeof(boot::setup_data) + sizeof(boot::e820_entry) * (count - boot::e820_max_entries);
}

struct exit_state {
    boot::setup_data* extra = nullptr;  // kind-1 block of `extra_size` bytes, or none
    uint32_t extra_size = 0;
};

// Reads the map, sizes the kind-1 block for it, fills efi_info and leaves boot services.
// Tries the exit twice at most. Prints nothing but the message of a map whose entries beyond
// 128 would have no place: its caller reports a failure.
bool exit_boot(efi_boot_context* context, boot::boot_params* record, exit_state* state) {
    uint32_t previous_count = 0;
    bool exit_failed_once = false;
    for (;;) {
        efi_memory_descriptor* map = nullptr;
        uint32_t map_size = 0, stride = 0, version = 0, key = 0;
        if (efi_failed(fetch_memory_map(&map, &map_size, &stride, &version, &key))) {
            return false;
        }
        const uint32_t count = descriptor_count(map_size, stride);
        if (count > previous_count && count > boot::e820_max_entries) {
            // The pool allocation may itself change the map: size again with a fresh map.
            if (state->extra != nullptr) {
                free_pool(state->extra);
                state->extra = nullptr;
                state->extra_size = 0;
            }
            const uint32_t bytes = extra_block_bytes(count);
            void* block = nullptr;
            const efi_status status = allocate_pool(bytes, &block);
            free_pool(map);
            if (efi_failed(status)) {
                return false;
            }
            state->extra = static_cast<boot::setup_data*>(block);
            state->extra_size = bytes;
            previous_count = count;
            continue;
        }
        // Entries beyond 128 go into the kind-1 record on the setup_data list. A list with no
        // end to append to (it leads above 4 GiB or runs in a circle) would lose them, and
        // after the exit nothing can be said any more: refuse here.
        if (e820_entry_count(map, map_size, stride) > boot::e820_max_entries &&
            !setup_list_find_end(record).reachable) {
            console_print_ascii(
                "EFI stub: ERROR: Failed to link e820 entries beyond 128 to setup_data\n");
            free_pool(map);
            return false;
        }
        boot::efi_info& info = record->efi;
        for (unsigned i = 0; i < sizeof info.loader_tag; ++i) {
            info.loader_tag[i] = boot::efi_loader_tag_32[i];
        }
        info.system_table_lo = address_of(active_system_table);
        info.descriptor_size = stride;
        info.descriptor_version = version;
        info.map_address_lo = address_of(map);
        info.map_bytes = map_size;
        const efi_status status = exit_boot_services(
            reinterpret_cast<efi_handle>(static_cast<uintptr_t>(context->image_handle)), key);
        if (!efi_failed(status)) {
            return true;  // the map stays: efi_info points to it
        }
        free_pool(map);
        if (exit_failed_once) {
            return false;
        }
        exit_failed_once = true;
        previous_count = count;
    }
}

void install_boot_gdt(uint32_t gdt, gdt_pointer* pointer) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(gdt));
    for (uint32_t i = 0; i < boot_gdt_bytes; ++i) {
        bytes[i] = 0;
    }
    uint64_t* descriptors = reinterpret_cast<uint64_t*>(bytes);
    descriptors[BOOT_CODE_SELECTOR / 8] = boot_gdt_code;
    descriptors[BOOT_DATA_SELECTOR / 8] = boot_gdt_data;
    load_boot_gdt(pointer);
}

}  // namespace

boot::boot_params* efi_main(efi_boot_context* context, boot::boot_params* record) {
    if (!bind_efi_context(context)) {
        return nullptr;
    }
    probe_graphics(&record->screen);
    capture_pci_roms(record);

    void* pointer_block = nullptr;
    if (efi_failed(allocate_pool(efi_uintn{sizeof(gdt_pointer)}, &pointer_block))) {
        console_print_ascii("Failed to alloc mem for gdt structure\n");
        return fail_main();
    }
    auto* gdt_ptr = static_cast<gdt_pointer*>(pointer_block);
    gdt_ptr->limit = boot_gdt_limit;
    uint32_t gdt = 0;
    if (efi_failed(alloc_pages_lowest(boot_gdt_bytes, boot_gdt_alignment, &gdt))) {
        console_print_ascii("Failed to alloc mem for gdt\n");
        return fail_main();
    }
    gdt_ptr->base = gdt;

    boot::setup_header& hdr = record->hdr;
    if (hdr.pref_address != hdr.code32_start) {
        uint32_t image = hdr.code32_start;
        const efi_status status =
            efi_relocate_kernel(&image, pm_part_move_bytes, hdr.init_size,
                                static_cast<uint32_t>(hdr.pref_address), hdr.kernel_alignment);
        if (efi_failed(status)) {
            console_print_ascii("efi_relocate_kernel() failed!\n");
            return fail_main();
        }
        hdr.pref_address = hdr.code32_start;
        hdr.code32_start = image;
    }

    exit_state state;
    if (!exit_boot(context, record, &state)) {
        console_print_ascii("exit_boot() failed!\n");
        return fail_main();
    }

    // Boot services are gone: no firmware call, no message from here on.
    record->alt_mem_k = alt_mem_k_efi;
    if (!convert_map_to_e820(record, state.extra, state.extra_size)) {
        return nullptr;
    }
    install_boot_gdt(gdt, gdt_ptr);
    return record;
}
