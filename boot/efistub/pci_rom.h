// Copies of the PCI option ROMs that the firmware holds, handed to the kernel proper as
// setup_data records of kind 3.
#pragma once

#include <boot/boot_params.h>

#include "efi.h"

#pragma GCC visibility push(hidden)

extern "C" {

constexpr efi_guid EFI_PCI_IO_PROTOCOL_GUID = {
    0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};

enum efi_pci_io_width : uint32_t {
    EfiPciIoWidthUint8 = 0,
    EfiPciIoWidthUint16 = 1,
};

enum efi_pci_io_attribute_operation : uint32_t {
    EfiPciIoAttributeOperationGet = 0,
};

// EFI_PCI_IO_PROTOCOL, IA32 layout, up to the ROM fields.
struct __attribute__((packed)) efi_pci_io_protocol {
    efi_fn PollMem;           // 0x00
    efi_fn PollIo;            // 0x04
    efi_fn MemRead;           // 0x08
    efi_fn MemWrite;          // 0x0c
    efi_fn IoRead;            // 0x10
    efi_fn IoWrite;           // 0x14
    efi_fn PciRead;           // 0x18: Pci.Read(This, width, offset, count, buffer)
    efi_fn PciWrite;          // 0x1c
    efi_fn CopyMem;           // 0x20
    efi_fn Map;               // 0x24
    efi_fn Unmap;             // 0x28
    efi_fn AllocateBuffer;    // 0x2c
    efi_fn FreeBuffer;        // 0x30
    efi_fn Flush;             // 0x34
    efi_fn GetLocation;       // 0x38: (This, out segment, out bus, out device, out function)
    efi_fn Attributes;        // 0x3c: (This, operation, attributes u64, out result u64)
    efi_fn GetBarAttributes;  // 0x40
    efi_fn SetBarAttributes;  // 0x44
    uint64_t RomSize;         // 0x48
    uint32_t RomImage;        // 0x50
    uint32_t pad_54;
};
static_assert(sizeof(efi_pci_io_protocol) == 0x58);
static_assert(offsetof(efi_pci_io_protocol, PciRead) == 0x18);
static_assert(offsetof(efi_pci_io_protocol, GetLocation) == 0x38);
static_assert(offsetof(efi_pci_io_protocol, Attributes) == 0x3c);
static_assert(offsetof(efi_pci_io_protocol, RomSize) == 0x48);
static_assert(offsetof(efi_pci_io_protocol, RomImage) == 0x50);

struct __attribute__((packed)) pci_rom_record {
    boot::setup_data node;     // 0x00: kind 3, len = rom_length + 0x1c
    uint16_t vendor;           // 0x10
    uint16_t devid;            // 0x12
    uint64_t rom_length;       // 0x14
    uint32_t segment_number;   // 0x1c
    uint32_t bus_number;       // 0x20
    uint32_t device_number;    // 0x24
    uint32_t function_number;  // 0x28
    // uint8_t rom_bytes[rom_length] follows at 0x2c
};
static_assert(sizeof(pci_rom_record) == 0x2c);
static_assert(offsetof(pci_rom_record, vendor) == 0x10);
static_assert(offsetof(pci_rom_record, devid) == 0x12);
static_assert(offsetof(pci_rom_record, rom_length) == 0x14);
static_assert(offsetof(pci_rom_record, segment_number) == 0x1c);
static_assert(offsetof(pci_rom_record, bus_number) == 0x20);
static_assert(offsetof(pci_rom_record, device_number) == 0x24);
static_assert(offsetof(pci_rom_record, function_number) == 0x28);

// Appends one kind-3 record per PCI device whose firmware holds an option ROM image to the
// record's setup_data list, in handle order. Never fails the boot: a device that cannot be
// copied is passed over (with a message where allocation or a configuration read failed).
void capture_pci_roms(boot::boot_params* record);

}  // extern "C"

#pragma GCC visibility pop
