// Option words of the command line that the stub acts on itself: "efi=" with its list of
// options, and the words (the caller passes "initrd=") that name files to load from the boot
// volume into one block of pages.
#include "option_files.h"

#include "boot_services.h"
#include "efi_console.h"
#include "efi_context.h"
#include "efi_file.h"
#include "memory.h"

#include "boot_string.h"

uint32_t chunk_limit = 0x100000;

namespace {

// u32 handle, then u64 size: 12 bytes, since a u64 member is 4-aligned in IA32 records.
struct cmdline_file {
    efi_file_protocol* handle;
    uint64_t size;
};
static_assert(sizeof(cmdline_file) == 12);

void close_entries(cmdline_file* files, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) {
        file_proto_close(files[i].handle);
    }
}

}  // namespace

efi_status scan_efi_options(const char* cmdline) {
    const char* p = find_substring(cmdline, "efi=");
    if (p == nullptr) {
        return EFI_SUCCESS;
    }
    p += 4;
    while (*p != '\0') {
        if (str_compare_n(p, "nochunk", 7) == 0) {
            chunk_limit = 0xffffffffu;
            p += 7;
        }
        while (*p != ',' && *p != '\0') {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        ++p;
    }
    return EFI_SUCCESS;
}

namespace {

// The number of words `option` in cmdline; each word's name runs to the next space or the end.
uint32_t count_option_words(const char* cmdline, const char* option, size_t option_length) {
    uint32_t count = 0;
    for (const char* p = find_substring(cmdline, option); p != nullptr;) {
        ++count;
        p = skip_path_separators(p + option_length);
        while (!option_name_ends(*p)) {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        p = find_substring(p, option);
    }
    return count;
}

// Opens the boot volume and each of the count files the option words name, in command-line
// order, filling files and the sum of their sizes. The root directory is closed again on every
// return; on a failure so are the files opened before it.
efi_status open_option_files(efi_loaded_image_protocol* image, const char* cmdline,
                             const char* option, size_t option_length, cmdline_file* files,
                             uint32_t count, uint64_t* total) {
    // Every occurrence counted before is met again here, at the latest where it was counted:
    // this walk never runs ahead of the counting walk, so each search finds one.
    efi_file_protocol* root = nullptr;
    const char* p = cmdline;
    for (uint32_t i = 0; i < count; ++i) {
        efi_char16 name[option_name_units];
        p = find_substring(p, option) + option_length;
        p = convert_option_file_name(p, name);
        if (i == 0) {
            const efi_status status = open_boot_volume(image, &root);
            if (status != EFI_SUCCESS) {
                return status;
            }
        }
        const efi_status status = open_file_and_size(root, name, &files[i].handle, &files[i].size);
        if (status != EFI_SUCCESS) {
            close_entries(files, 0, i);
            file_proto_close(root);
            return status;
        }
        // A size past 32 bits counts as 4 GiB: the sum then cannot wrap to a small or zero total
        // that would pass the caller's check, and it is refused there.
        *total += files[i].size > 0xffffffffull ? 0x100000000ull : files[i].size;
    }
    // The files stay open on their own: the root directory is needed no more.
    file_proto_close(root);
    return EFI_SUCCESS;
}

// Reads the files one after another into the block at `block`, in chunks of at most
// chunk_limit bytes, closing each once read. On a failure *failed is the file that failed:
// it and the files after it are still open.
efi_status read_option_files(cmdline_file* files, uint32_t count, uint32_t block,
                             uint32_t* failed) {
    uint32_t cursor = block;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t remaining = static_cast<uint32_t>(files[i].size);
        while (remaining != 0) {
            const efi_uintn asked = chunk_limit < remaining ? chunk_limit : remaining;
            efi_uintn request = asked;
            efi_status status = file_proto_read(
                files[i].handle, &request, reinterpret_cast<void*>(static_cast<uintptr_t>(cursor)));
            if (status == EFI_SUCCESS && request == 0) {
                // Nothing delivered while bytes remain: the file is shorter than its
                // information said, and success here would pass off a part-filled block.
                status = EFI_END_OF_FILE;
            } else if (status == EFI_SUCCESS && request > asked) {
                // More than asked for cannot have been read into the block: taken at its word,
                // the count would move the cursor past the block and the reads would go on there.
                status = EFI_DEVICE_ERROR;
            }
            if (status != EFI_SUCCESS) {
                *failed = i;
                return status;
            }
            cursor += request;
            remaining -= request;
        }
        file_proto_close(files[i].handle);
    }
    return EFI_SUCCESS;
}

}  // namespace

efi_status load_option_files(efi_loaded_image_protocol* image, const char* cmdline,
                             const char* option, uint32_t ceiling, uint32_t* address,
                             uint32_t* size) {
    if (address == nullptr || size == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    *address = 0;
    *size = 0;
    if (cmdline == nullptr || *cmdline == '\0') {
        return EFI_SUCCESS;
    }

    const size_t option_length = str_length(option);
    const uint32_t count = count_option_words(cmdline, option, option_length);
    if (count == 0) {
        return EFI_SUCCESS;
    }

    cmdline_file* files = nullptr;
    efi_status status = allocate_pool(static_cast<efi_uintn>(count * sizeof(cmdline_file)), &files);
    if (status != EFI_SUCCESS) {
        console_print_ascii("EFI stub: ERROR: Failed to alloc mem for file handle list\n");
        return status;
    }

    uint64_t total = 0;
    status = open_option_files(image, cmdline, option, option_length, files, count, &total);
    if (status != EFI_SUCCESS) {
        free_pool(files);
        return status;
    }
    if (total == 0) {
        close_entries(files, 0, count);
        free_pool(files);
        return EFI_SUCCESS;
    }

    // The results are 32-bit: a total that does not fit cannot be placed at all.
    uint32_t block = 0;
    status = total > 0xffffffffull ? EFI_OUT_OF_RESOURCES
                                   : alloc_pages_highest(static_cast<uint32_t>(total),
                                                         efi_page_size, &block, ceiling);
    if (status != EFI_SUCCESS) {
        console_print_ascii("EFI stub: ERROR: Failed to alloc highmem for files\n");
        close_entries(files, 0, count);
        free_pool(files);
        return status;
    }

    uint32_t failed = 0;
    status = read_option_files(files, count, block, &failed);
    if (status != EFI_SUCCESS) {
        console_print_ascii("EFI stub: ERROR: Failed to read file\n");
        release_pages(static_cast<uint32_t>(total), block);
        close_entries(files, failed, count);
        free_pool(files);
        return status;
    }

    free_pool(files);
    *address = block;
    *size = static_cast<uint32_t>(total);
    return EFI_SUCCESS;
}
