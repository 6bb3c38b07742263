// Option ROM copies: one pool block per device, its header filled from the device's PCI I/O
// protocol, linked at the end of the setup_data list.
#include "pci_rom.h"

#include "boot_services.h"
#include "boot_string.h"
#include "efi_console.h"
#include "efi_context.h"
#include "setup_list.h"

namespace {

constexpr uint32_t rom_header_bytes = sizeof(pci_rom_record);
constexpr uint32_t rom_len_extra = rom_header_bytes - sizeof(boot::setup_data);
constexpr uint32_t pci_vendor_offset = 0;
constexpr uint32_t pci_device_offset = 2;
// Largest ROM whose record still fits a 32-bit pool request.
constexpr uint64_t rom_size_limit = 0xffffffffull - rom_header_bytes;

// The record for one device, or null when it has no ROM or cannot be copied.
pci_rom_record* copy_rom(efi_handle handle) {
    void* interface = nullptr;
    if (efi_failed(handle_protocol(handle, EFI_PCI_IO_PROTOCOL_GUID, &interface)) ||
        interface == nullptr) {
        return nullptr;
    }
    auto* pci = static_cast<efi_pci_io_protocol*>(interface);
    uint64_t attributes = 0;
    if (efi_failed(efi_call(pci->Attributes, pci, EfiPciIoAttributeOperationGet, uint64_t{0},
                            &attributes))) {
        return nullptr;
    }
    // A size that a 32-bit pool request cannot hold would give a block too small for the copy.
    if (pci->RomImage == 0 || pci->RomSize == 0 || pci->RomSize > rom_size_limit) {
        return nullptr;
    }
    const uint32_t rom_size = static_cast<uint32_t>(pci->RomSize);
    void* block = nullptr;
    if (efi_failed(allocate_pool(rom_size + rom_header_bytes, &block))) {
        console_print_ascii("Failed to alloc mem for rom\n");
        return nullptr;
    }
    auto* rom = static_cast<pci_rom_record*>(block);
    uint8_t* head = static_cast<uint8_t*>(block);
    for (uint32_t i = 0; i < rom_header_bytes; ++i) {
        head[i] = 0;
    }
    rom->node.type = setup_kind_pci_rom;
    rom->node.len = rom_size + rom_len_extra;
    rom->node.next = 0;
    rom->rom_length = pci->RomSize;

    uint16_t id = 0;
    if (efi_failed(efi_call(pci->PciRead, pci, EfiPciIoWidthUint16, pci_vendor_offset, efi_uintn{1},
                            &id))) {
        console_print_ascii("Failed to read rom->vendor\n");
        free_pool(block);
        return nullptr;
    }
    rom->vendor = id;
    if (efi_failed(efi_call(pci->PciRead, pci, EfiPciIoWidthUint16, pci_device_offset, efi_uintn{1},
                            &id))) {
        console_print_ascii("Failed to read rom->devid\n");
        free_pool(block);
        return nullptr;
    }
    rom->devid = id;
    efi_uintn segment = 0, bus = 0, device = 0, function = 0;
    if (efi_failed(efi_call(pci->GetLocation, pci, &segment, &bus, &device, &function))) {
        free_pool(block);
        return nullptr;
    }
    rom->segment_number = segment;
    rom->bus_number = bus;
    rom->device_number = device;
    rom->function_number = function;
    mem_copy(head + rom_header_bytes,
             reinterpret_cast<const void*>(static_cast<uintptr_t>(pci->RomImage)), rom_size);
    return rom;
}

}  // namespace

void capture_pci_roms(boot::boot_params* record) {
    efi_uintn bytes = 0;
    if (locate_handles(EFI_PCI_IO_PROTOCOL_GUID, &bytes, nullptr) != EFI_BUFFER_TOO_SMALL) {
        return;
    }
    efi_uintn count = 0;
    efi_handle* handles = handle_list(EFI_PCI_IO_PROTOCOL_GUID, bytes, &count,
                                      "Failed to alloc mem for pci_handle\n");
    if (handles == nullptr) {
        return;
    }
    setup_list_end end = setup_list_find_end(record);
    for (efi_uintn i = 0; i < count && end.reachable; ++i) {
        pci_rom_record* rom = copy_rom(handles[i]);
        if (rom != nullptr) {
            setup_list_append(&end, &rom->node);
        }
    }
    free_pool(handles);
}
