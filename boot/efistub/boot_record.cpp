// The boot-parameter record for the PE path, built from what the firmware offers: the header
// as the firmware loaded it, the load options as the command line, and the "initrd=" files.
#include "boot_record.h"

#include "boot_services.h"
#include "efi_console.h"
#include "memory.h"
#include "option_files.h"

#include "boot_string.h"

namespace {

// The whole record block is allocated and zeroed at this size, so every field that
// build_boot_record does not set reads as 0.
constexpr uint32_t record_block_size = 0x4000;
// Bytes 0x200 to 0x3ff of the loaded image are copied to the same offsets in the record.
constexpr uint32_t header_copy_start = 0x200;
constexpr uint32_t header_copy_bytes = 0x200;
constexpr uint8_t loader_type_efi = 0x21;
constexpr uint16_t vid_mode_normal = 0xffff;

// Addresses handed to these helpers come from alloc_pages_lowest as uint32_t; pointer_to_address
// keeps only the low 32 bits.
uint8_t* address_to_pointer(uint32_t address) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

uint32_t pointer_to_address(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

void zero_bytes(uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        p[i] = 0;
    }
}

}  // namespace

// When LoadOptionsSize is below 2, less than one UTF-16 unit, count is 0, but a block is still
// allocated. *size is written only on success and is the block size that is later handed to
// release_pages.
char* load_options_to_utf8(efi_loaded_image_protocol* image, uint32_t* size) {
    const efi_char16* units = image->LoadOptions;
    const uint32_t count =
        image->LoadOptionsSize < 2 ? 0 : load_option_unit_count(units, image->LoadOptionsSize);
    const uint32_t block_size = utf8_reserve_size(units, count);

    uint32_t address = 0;
    if (alloc_pages_lowest(block_size, 0, &address) != EFI_SUCCESS) {
        return nullptr;
    }
    char* text = reinterpret_cast<char*>(address_to_pointer(address));
    utf16_to_utf8(units, count, text);
    *size = block_size;
    return text;
}

boot::boot_params* build_boot_record(efi_boot_context* context) {
    if (!bind_efi_context(context)) {
        return nullptr;
    }

    efi_loaded_image_protocol* image = nullptr;
    efi_status status =
        handle_protocol(reinterpret_cast<efi_handle>(static_cast<uintptr_t>(context->image_handle)),
                        EFI_LOADED_IMAGE_PROTOCOL_GUID, &image);
    if (status != EFI_SUCCESS) {
        console_print_ascii("Failed to get handle for LOADED_IMAGE_PROTOCOL\n");
        return nullptr;
    }

    uint32_t record_address = 0;
    if (alloc_pages_lowest(record_block_size, 1, &record_address) != EFI_SUCCESS) {
        console_print_ascii("Failed to alloc lowmem for boot params\n");
        return nullptr;
    }
    uint8_t* block = address_to_pointer(record_address);
    zero_bytes(block, record_block_size);
    boot::boot_params* record = reinterpret_cast<boot::boot_params*>(block);

    // The header is copied before the assignments below, so root_flags, vid_mode, boot_flag and
    // type_of_loader override the copied values.
    mem_copy(block + header_copy_start, image->ImageBase + header_copy_start, header_copy_bytes);
    boot::setup_header& hdr = record->hdr;
    hdr.root_flags = 1;
    hdr.vid_mode = vid_mode_normal;
    hdr.boot_flag = boot::boot_sector_signature;
    hdr.type_of_loader = loader_type_efi;

    uint32_t cmdline_size = 0;
    char* cmdline = load_options_to_utf8(image, &cmdline_size);
    if (cmdline == nullptr) {
        // Only the record block exists yet, because load_options_to_utf8 released nothing when it
        // failed.
        release_pages(record_block_size, record_address);
        return nullptr;
    }
    hdr.cmd_line_ptr = pointer_to_address(cmdline);
    hdr.ramdisk_image = 0;
    hdr.ramdisk_size = 0;
    zero_bytes(record->apm_bios_info, sizeof(record->apm_bios_info));
    zero_bytes(record->sys_desc_table, sizeof(record->sys_desc_table));

    uint32_t files_address = 0;
    uint32_t files_size = 0;
    // If scan_efi_options fails, no files are loaded and both blocks are released below.
    status = scan_efi_options(cmdline);
    if (status == EFI_SUCCESS) {
        status = load_option_files(image, cmdline, "initrd=", hdr.initrd_addr_max, &files_address,
                                   &files_size);
        // The first try uses initrd_addr_max from the copied header. The retry without that limit
        // happens only when the header's xloadflags allow loading above 4G.
        if (status != EFI_SUCCESS && (hdr.xloadflags & boot::XLF_CAN_BE_LOADED_ABOVE_4G) != 0) {
            console_print_ascii("Trying to load files to higher address\n");
            status = load_option_files(image, cmdline, "initrd=", 0xffffffffu, &files_address,
                                       &files_size);
        }
    }
    if (status != EFI_SUCCESS) {
        // cmd_line_ptr still holds the command-line block's address, and cmdline_size holds its
        // block size.
        release_pages(cmdline_size, hdr.cmd_line_ptr);
        release_pages(record_block_size, record_address);
        return nullptr;
    }

    // The ramdisk fields stay 0 until the files are loaded. files_address is 32-bit, so the ext_
    // fields stay 0.
    hdr.ramdisk_image = files_address;
    hdr.ramdisk_size = files_size;
    record->ext_ramdisk_image = 0;
    record->ext_ramdisk_size = 0;
    return record;
}
