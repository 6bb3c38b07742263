// Wrappers over the simple-file-system and file protocols, for loading option files from the
// volume the image came from.
#include "efi_file.h"

#include "boot_services.h"
#include "efi_console.h"
#include "efi_context.h"

efi_status file_proto_read(efi_file_protocol* file, efi_uintn* size, void* buffer) {
    return efi_call(file->Read, file, size, buffer);
}

efi_status file_proto_close(efi_file_protocol* file) { return efi_call(file->Close, file); }

efi_status open_boot_volume(efi_loaded_image_protocol* image, efi_file_protocol** root) {
    efi_simple_file_system_protocol* fs = nullptr;
    efi_status status =
        handle_protocol(image->DeviceHandle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fs);
    if (status != EFI_SUCCESS) {
        console_print_ascii("Failed to handle fs_proto\n");
        return status;
    }
    efi_file_protocol* opened = nullptr;
    status = efi_call(fs->OpenVolume, fs, &opened);
    if (status != EFI_SUCCESS) {
        console_print_ascii("Failed to open volume\n");
        return status;
    }
    *root = opened;
    return EFI_SUCCESS;
}

efi_status open_file_and_size(efi_file_protocol* root, const efi_char16* name,
                              efi_file_protocol** file, uint64_t* size) {
    efi_file_protocol* handle = nullptr;
    efi_status status =
        efi_call(root->Open, root, &handle, name, EFI_FILE_MODE_READ, static_cast<uint64_t>(0));
    if (status != EFI_SUCCESS) {
        console_print_ascii("Failed to open file: ");
        console_out_utf16(name);
        console_print_ascii("\n");
        return status;
    }
    *file = handle;

    efi_uintn info_size = 0;
    status = efi_call(handle->GetInfo, handle, &EFI_FILE_INFO_ID, &info_size,
                      static_cast<void*>(nullptr));
    if (status != EFI_BUFFER_TOO_SMALL) {
        console_print_ascii("Failed to get file info size\n");
        // A firmware that answers success to a size probe has told nothing: still a failure.
        if (status == EFI_SUCCESS) {
            status = EFI_DEVICE_ERROR;
        }
        file_proto_close(handle);
        return status;
    }

    for (unsigned tries = 1;; ++tries) {
        efi_file_info* info = nullptr;
        const efi_uintn block_size = info_size;
        status = allocate_pool(block_size, &info);
        if (status != EFI_SUCCESS) {
            console_print_ascii("Failed to alloc mem for file info\n");
            file_proto_close(handle);
            return status;
        }
        status = efi_call(handle->GetInfo, handle, &EFI_FILE_INFO_ID, &info_size,
                          static_cast<void*>(info));
        // Asked for a larger block again: another try with the size asked for, but a firmware
        // that asks on every try must not keep the boot here. After the last try the answer is
        // the read's failure.
        if (status == EFI_BUFFER_TOO_SMALL && tries < buffer_size_tries) {
            free_pool(info);
            continue;
        }
        // Information shorter than its record would have FileSize read from beyond it, and
        // information said to be longer than its block cannot have been written into it.
        if (status == EFI_SUCCESS &&
            (info_size < sizeof(efi_file_info) || info_size > block_size)) {
            status = EFI_DEVICE_ERROR;
        }
        if (status == EFI_SUCCESS) {
            *size = info->FileSize;
        }
        free_pool(info);
        if (status != EFI_SUCCESS) {
            console_print_ascii("Failed to get initrd info\n");
            file_proto_close(handle);
        }
        return status;
    }
}
