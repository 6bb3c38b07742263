// Option ROM copies as setup_data records of kind 3, on the fake firmware's PCI devices.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "fake_firmware.h"
#include "fake_pci.h"
#include "pci_rom.h"

namespace {

// Bytes seed + 13·i, kept to 8 bits, so ROMs with different seeds differ and a copy at a wrong
// offset shows up.
std::vector<uint8_t> rom_bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> rom(n);
    for (size_t i = 0; i < n; ++i) rom[i] = static_cast<uint8_t>(seed + i * 13);
    return rom;
}

class pci_roms : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bind_efi_context(&fw.context)); }

    // The blocks still held are exactly the records on the list.
    void expect_only_records_held() {
        // The loader's own records are not in the pool, so only kind-3 records are expected, each
        // as a pool block of len + 0x10 bytes at its own address.
        std::map<uint32_t, uint32_t> held;
        for (boot::setup_data* node : fake::setup_data_list(record)) {
            if (node->type == 3) held[fake::addr(node)] = node->len + 0x10;
        }
        // Compares whole maps, so an extra block still held or a missing one fails the check.
        EXPECT_EQ(fw.pool, held);
        EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();
    }

    fake::firmware fw;
    fake::pci_devices devices{fw};
    // Zeroed, so hdr.setup_data starts as an empty list.
    boot::boot_params record{};
};

TEST_F(pci_roms, copies_each_rom_after_the_loaders_records_in_handle_order) {
    // A hand-over loader's two records stay first and unchanged.
    boot::setup_data loader_records[2] = {{0, 0x10, 0}, {0, 0x11, 0}};
    // Chains the two loader records so the list starts with them, as a loader would hand it over.
    loader_records[0].next = fake::addr(&loader_records[1]);
    record.hdr.setup_data = fake::addr(&loader_records[0]);

    const std::vector<uint8_t> rom1 = rom_bytes(0x600, 1), rom2 = rom_bytes(0x1801, 2);
    // The arguments after the ROM are bus, device and function, checked against the record below.
    devices.add(0x8086, 0x100e, rom1, 0, 3, 0);
    // A device with no ROM gets no record.
    devices.add(0x1234, 0x1111, {});  // no ROM
    devices.add(0x1af4, 0x1000, rom2, 1, 2, 5);
    // A size with no image is also skipped.
    devices.add(0x1b36, 0x0100, rom_bytes(0x200, 3)).proto.RomImage = 0;  // size, no image

    capture_pci_roms(&record);

    const std::vector<boot::setup_data*> list = fake::setup_data_list(record);
    // Two loader records, then two ROM records in the order the devices were added.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], &loader_records[0]);
    EXPECT_EQ(list[1], &loader_records[1]);
    EXPECT_EQ(loader_records[0].type, 0x10u);
    const struct {
        uint16_t vendor, devid;
        uint32_t bus, device, function;
        const std::vector<uint8_t>* rom;
    } expected[] = {{0x8086, 0x100e, 0, 3, 0, &rom1}, {0x1af4, 0x1000, 1, 2, 5, &rom2}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto* rom = reinterpret_cast<const pci_rom_record*>(list[2 + i]);
        const auto& e = expected[i];
        EXPECT_EQ(rom->node.type, 3u);
        // len counts the ROM bytes plus 0x1c.
        EXPECT_EQ(rom->node.len, e.rom->size() + 0x1c);
        EXPECT_EQ(rom->vendor, e.vendor);
        EXPECT_EQ(rom->devid, e.devid);
        EXPECT_EQ(rom->rom_length, e.rom->size());
        EXPECT_EQ(rom->segment_number, 0u);
        EXPECT_EQ(rom->bus_number, e.bus);
        EXPECT_EQ(rom->device_number, e.device);
        EXPECT_EQ(rom->function_number, e.function);
        // The ROM bytes follow the record's fields directly.
        EXPECT_EQ(std::memcmp(rom + 1, e.rom->data(), e.rom->size()), 0);
    }
    // The last new record ends the list.
    EXPECT_EQ(list[3]->next, 0u);
    expect_only_records_held();
    EXPECT_TRUE(fw.console().empty());
}

// With no handle, no buffer is ever requested from the pool.
TEST_F(pci_roms, no_pci_handle_means_no_record_no_message_and_no_block) {
    capture_pci_roms(&record);
    EXPECT_EQ(record.hdr.setup_data, 0u);
    EXPECT_EQ(fw.count("AllocatePool"), 0u);
    EXPECT_TRUE(fw.console().empty());
}

// Each fault hits the only device, which is then skipped: no record is linked and any block taken
// for it is freed. Only some faults print a message.
TEST(capture_pci_roms, a_device_that_cannot_be_copied_is_passed_over_and_gives_its_block_back) {
    const std::vector<uint8_t> rom = rom_bytes(0x400, 9);
    const struct {
        const char* name;
        std::function<void(fake::firmware&, fake::pci_device&)> fault;
        const char* console;
    } cases[] = {
        {"handle buffer not allocated",
         [](auto& fw, auto&) { fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES); },
         "Failed to alloc mem for pci_handle\r\n"},
        {"second listing fails",
         [](auto& fw, auto&) { fw.fail("LocateHandle", 2, EFI_DEVICE_ERROR); }, ""},
        {"second listing answers more bytes than the buffer holds",
         [](auto& fw, auto&) { fw.locate_overstates = 8; }, ""},
        {"protocol not handed out",
         [](auto& fw, auto&) { fw.fail("HandleProtocol", 1, EFI_UNSUPPORTED); }, ""},
        {"attributes refused", [](auto&, auto& dev) { dev.attributes_status = EFI_UNSUPPORTED; },
         ""},
        {"ROM block not allocated",
         [](auto& fw, auto&) { fw.fail("AllocatePool", 2, EFI_OUT_OF_RESOURCES); },
         "Failed to alloc mem for rom\r\n"},
        {"vendor id not read", [](auto& fw, auto&) { fw.fail("PciRead", 1, EFI_DEVICE_ERROR); },
         "Failed to read rom->vendor\r\n"},
        {"device id not read", [](auto& fw, auto&) { fw.fail("PciRead", 2, EFI_DEVICE_ERROR); },
         "Failed to read rom->devid\r\n"},
        {"location not read", [](auto& fw, auto&) { fw.fail("GetLocation", 1, EFI_DEVICE_ERROR); },
         ""},
        {"ROM size beyond what a pool request can hold",
         [](auto&, auto& dev) { dev.proto.RomSize = 0xffffffffull - 0x2b; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::firmware fw;
        ASSERT_TRUE(bind_efi_context(&fw.context));
        fake::pci_devices devs(fw);
        // The fault runs after the device is added, so it can change that device's protocol or
        // status fields.
        c.fault(fw, devs.add(0x8086, 0x100e, rom));
        boot::boot_params rec{};
        capture_pci_roms(&rec);
        // The list head stays 0, so no record was linked.
        EXPECT_EQ(rec.hdr.setup_data, 0u);
        EXPECT_TRUE(fw.pool.empty());
        EXPECT_EQ(fw.console(), c.console);
        EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();
    }
}

// The loader's record links to an address above 4 GiB. Capture leaves the list alone and takes no
// pool, even with a ROM present.
TEST_F(pci_roms, a_list_leading_above_4_gib_gets_nothing_appended) {
    boot::setup_data loader_record{0x100000000ull, 0x10, 0};
    record.hdr.setup_data = fake::addr(&loader_record);
    devices.add(0x8086, 0x100e, rom_bytes(0x100, 1));
    capture_pci_roms(&record);
    // The link above 4 GiB is still untouched.
    EXPECT_EQ(loader_record.next, 0x100000000ull);
    EXPECT_TRUE(fw.pool.empty());
    EXPECT_TRUE(fw.errors.empty());
}

}  // namespace
