// A stand-in EFI boot loader that uses the 32-bit EFI hand-over: started from the firmware
// shell, it reads the boot image from its own volume, loads the protected-mode part, builds a
// boot-parameter record as a boot loader does and calls code32_start + handover_offset with
// (ImageHandle, SystemTable, record). It never expects to get control back.
//
// Load options (the shell passes the whole command line): loader words, then "--" and the
// kernel command line. Loader words:
//   image=NAME    the boot image (default \bootimage.efi)
//   initrd=NAME   a file loaded as the initial RAM disk
//   move          load the protected-mode part away from pref_address, so the stub moves it
//   setup_data    put two setup_data records (kinds 0x100 and 0x101) on the record's list
// Before the call it prints "handover: record=0x... code32_start=0x..." on the console.
extern "C" {
#include <efi.h>
#include <efilib.h>
}

#include "handover_record.h"

namespace {

constexpr UINTN page = 4096;

// The firmware's 16-bit text type for a literal of ours.
CHAR16* w(const char16_t* text) { return reinterpret_cast<CHAR16*>(const_cast<char16_t*>(text)); }

EFI_STATUS read_file(EFI_HANDLE image, const CHAR16* name, UINT8** data, UINTN* size) {
    EFI_LOADED_IMAGE* loaded = nullptr;
    EFI_STATUS st = uefi_call_wrapper(BS->HandleProtocol, 3, image, &LoadedImageProtocol,
                                      reinterpret_cast<void**>(&loaded));
    if (EFI_ERROR(st)) return st;
    EFI_FILE_HANDLE root = LibOpenRoot(loaded->DeviceHandle);
    if (root == nullptr) return EFI_NOT_FOUND;
    EFI_FILE_HANDLE file = nullptr;
    st = uefi_call_wrapper(root->Open, 5, root, &file, const_cast<CHAR16*>(name),
                           EFI_FILE_MODE_READ, 0ULL);
    if (EFI_ERROR(st)) return st;
    EFI_FILE_INFO* info = LibFileInfo(file);
    if (info == nullptr) return EFI_NOT_FOUND;
    *size = static_cast<UINTN>(info->FileSize);
    FreePool(info);
    // Page memory below 4 GiB: the kernel proper reads the RAM disk by 32-bit address.
    EFI_PHYSICAL_ADDRESS at = 0xffffffffULL;
    st = uefi_call_wrapper(BS->AllocatePages, 4, AllocateMaxAddress, EfiLoaderData,
                           (*size + page - 1) / page, &at);
    if (EFI_ERROR(st)) return st;
    *data = reinterpret_cast<UINT8*>(static_cast<UINTN>(at));
    UINTN n = *size;
    st = uefi_call_wrapper(file->Read, 3, file, &n, *data);
    if (!EFI_ERROR(st) && n != *size) st = EFI_END_OF_FILE;
    uefi_call_wrapper(file->Close, 1, file);
    return st;
}

// The load options as 8-bit text (the shell's command line is plain ASCII here).
char* narrow_options(EFI_HANDLE image) {
    EFI_LOADED_IMAGE* loaded = nullptr;
    if (EFI_ERROR(uefi_call_wrapper(BS->HandleProtocol, 3, image, &LoadedImageProtocol,
                                    reinterpret_cast<void**>(&loaded))))
        return nullptr;
    const UINTN units = loaded->LoadOptionsSize / 2;
    char* text = static_cast<char*>(AllocateZeroPool(units + 1));
    const CHAR16* in = static_cast<const CHAR16*>(loaded->LoadOptions);
    for (UINTN i = 0; i < units && in != nullptr && in[i] != 0; ++i)
        text[i] = static_cast<char>(in[i]);
    return text;
}

void widen(const char* from, const char* to, CHAR16* out, UINTN max) {
    UINTN i = 0;
    for (; from < to && i + 1 < max; ++from) out[i++] = *from == '/' ? u'\\' : *from;
    out[i] = 0;
}

[[noreturn]] void stop(const CHAR16* what, EFI_STATUS st) {
    Print(w(u"handover: %s: %r\n"), what, st);
    for (;;) __asm__ volatile("hlt");
}

}  // namespace

extern "C" EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE* table) {
    InitializeLib(image, table);
    handover_options options;
    char* text = narrow_options(image);
    if (text == nullptr) stop(w(u"no load options"), EFI_NOT_FOUND);
    parse_handover_options(text, &options);

    CHAR16 name[128];
    widen(options.image_name, options.image_name_end, name, 128);
    UINT8* file = nullptr;
    UINTN file_size = 0;
    EFI_STATUS st = read_file(image, name, &file, &file_size);
    if (EFI_ERROR(st)) stop(w(u"cannot read the image"), st);

    handover_layout layout;
    const char* problem = check_handover_image(file, file_size, &layout);
    if (problem != nullptr) {
        Print(w(u"handover: %a\n"), problem);
        stop(w(u"bad image"), EFI_LOAD_ERROR);
    }

    // The protected-mode part: at pref_address unless asked not to, else anywhere below 4 GiB.
    const UINTN pages = (layout.init_size + page - 1) / page;
    EFI_PHYSICAL_ADDRESS part = layout.pref_address;
    st = EFI_NOT_STARTED;
    if (!options.move) {
        st = uefi_call_wrapper(BS->AllocatePages, 4, AllocateAddress, EfiLoaderData, pages, &part);
    }
    if (EFI_ERROR(st)) {
        part = 0xffffffffULL;
        st = uefi_call_wrapper(BS->AllocatePages, 4, AllocateMaxAddress, EfiLoaderData, pages,
                               &part);
        if (EFI_ERROR(st)) stop(w(u"no memory for the protected-mode part"), st);
    }
    UINT8* part_bytes = reinterpret_cast<UINT8*>(static_cast<UINTN>(part));
    CopyMem(part_bytes, file + layout.part_offset, file_size - layout.part_offset);

    // The record: four zeroed pages below 4 GiB, with room after it for the command line and
    // the two setup_data records.
    EFI_PHYSICAL_ADDRESS record_at = 0xffffffffULL;
    st = uefi_call_wrapper(BS->AllocatePages, 4, AllocateMaxAddress, EfiLoaderData, 4, &record_at);
    if (EFI_ERROR(st)) stop(w(u"no memory for the record"), st);
    UINT8* record = reinterpret_cast<UINT8*>(static_cast<UINTN>(record_at));
    ZeroMem(record, 4 * page);

    UINT8* initrd = nullptr;
    UINTN initrd_size = 0;
    if (options.initrd_name != nullptr) {
        widen(options.initrd_name, options.initrd_name_end, name, 128);
        st = read_file(image, name, &initrd, &initrd_size);
        if (EFI_ERROR(st)) stop(w(u"cannot read the initrd"), st);
    }
    fill_handover_record(record, 4 * page, file, &options, static_cast<uint32_t>(part),
                         static_cast<uint32_t>(reinterpret_cast<UINTN>(initrd)),
                         static_cast<uint32_t>(initrd_size));

    const uint32_t entry = static_cast<uint32_t>(part) + layout.handover_offset;
    Print(w(u"handover: record=0x%x code32_start=0x%x\n"), static_cast<UINTN>(record_at),
          static_cast<UINTN>(part));
    using handover_fn = void (*)(EFI_HANDLE, EFI_SYSTEM_TABLE*, void*);
    reinterpret_cast<handover_fn>(static_cast<UINTN>(entry))(image, table, record);
    stop(w(u"the hand-over entry returned"), EFI_ABORTED);
}
