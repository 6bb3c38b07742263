// PCI devices for the fake firmware: a PCI I/O protocol with configuration words, a location
// and an option ROM image, installed on a new handle. Its services are counted under
// "Attributes", "PciRead" and "GetLocation" (firmware::fail reaches them, 1-based over all
// devices); per-device statuses make one device misbehave.
#pragma once

#include <deque>
#include <vector>

#include "fake_firmware.h"
#include "pci_rom.h"

#pragma GCC visibility push(hidden)

namespace fake {

struct pci_device {
    efi_pci_io_protocol proto{};  // first: the stub holds this member's address
    uint16_t vendor = 0;
    uint16_t devid = 0;
    uint32_t segment = 0, bus = 0, device = 0, function = 0;
    std::vector<uint8_t> rom;
    efi_status attributes_status = EFI_SUCCESS;
    efi_handle handle = nullptr;
};

class pci_devices {
public:
    explicit pci_devices(firmware& fw) : fw_(fw) {}

    // A device whose RomImage/RomSize describe `rom` (no image and size 0 when empty).
    pci_device& add(uint16_t vendor, uint16_t devid, std::vector<uint8_t> rom, uint32_t bus = 0,
                    uint32_t device = 0, uint32_t function = 0);

private:
    firmware& fw_;
    std::deque<pci_device> devices_;
};

}  // namespace fake

#pragma GCC visibility pop
