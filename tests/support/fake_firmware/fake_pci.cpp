/*
 * Fakes PCI I/O devices. add stores a device's IDs, location and option ROM in a deque entry,
 * fills its protocol with the three service addresses and the ROM's address and size, and installs
 * it on a new handle. The services receive the protocol address as self and cast it back to the
 * device, which works because proto is the first member.
 */
#include "fake_pci.h"

#include <cstring>

namespace fake {

namespace {

// Configuration-space offsets of the vendor and device ID words, the only two that PciRead
// answers.
constexpr uint32_t config_vendor = 0;
constexpr uint32_t config_device = 2;

efi_status pci_read(void* self, uint32_t width, uint32_t offset, efi_uintn count, void* buffer) {
    efi_status injected;
    if (FAKE_ENTER("PciRead", &injected)) return injected;
    auto* dev = static_cast<pci_device*>(self);
    // Any width or count other than one 16-bit word is recorded as misuse, unlike an unknown
    // offset below, which just answers EFI_UNSUPPORTED.
    if (width != EfiPciIoWidthUint16 || count != 1) {
        firmware::current().error("Pci.Read other than one 16-bit word");
        return EFI_INVALID_PARAMETER;
    }
    uint16_t word = 0;
    if (offset == config_vendor) {
        word = dev->vendor;
    } else if (offset == config_device) {
        word = dev->devid;
    } else {
        return EFI_UNSUPPORTED;
    }
    std::memcpy(buffer, &word, sizeof word);
    return EFI_SUCCESS;
}

efi_status get_location(void* self, efi_uintn* segment, efi_uintn* bus, efi_uintn* device,
                        efi_uintn* function) {
    efi_status injected;
    if (FAKE_ENTER("GetLocation", &injected)) return injected;
    auto* dev = static_cast<pci_device*>(self);
    *segment = dev->segment;
    *bus = dev->bus;
    *device = dev->device;
    *function = dev->function;
    return EFI_SUCCESS;
}

efi_status attributes(void* self, uint32_t operation, uint64_t attributes, uint64_t* result) {
    efi_status injected;
    if (FAKE_ENTER("Attributes", &injected)) return injected;
    auto* dev = static_cast<pci_device*>(self);
    // The parameters are checked before attributes_status, so a bad call is recorded even on a
    // device set to fail. A null result is accepted, and then only the status comes back.
    if (operation != EfiPciIoAttributeOperationGet || attributes != 0) {
        firmware::current().error("Attributes other than a plain get");
        return EFI_INVALID_PARAMETER;
    }
    if (dev->attributes_status != EFI_SUCCESS) return dev->attributes_status;
    if (result != nullptr) *result = 0x300;
    return EFI_SUCCESS;
}

}  // namespace

pci_device& pci_devices::add(uint16_t vendor, uint16_t devid, std::vector<uint8_t> rom,
                             uint32_t bus, uint32_t device, uint32_t function) {
    pci_device& dev = devices_.emplace_back();
    dev.vendor = vendor;
    dev.devid = devid;
    dev.bus = bus;
    dev.device = device;
    dev.function = function;
    dev.rom = std::move(rom);
    dev.proto.PciRead = addr(&pci_read);
    dev.proto.GetLocation = addr(&get_location);
    dev.proto.Attributes = addr(&attributes);
    dev.proto.RomSize = dev.rom.size();
    // rom was moved into the device first, so data() points into the deque entry, which stays put.
    // An empty ROM gets address 0 rather than a pointer to no storage.
    dev.proto.RomImage = dev.rom.empty() ? 0 : addr(dev.rom.data());
    dev.handle = fw_.new_handle();
    fw_.install(dev.handle, EFI_PCI_IO_PROTOCOL_GUID, &dev.proto);
    return dev;
}

}  // namespace fake
