// The main sequence on the fake firmware: what the record holds after it, the image move, the
// exit from boot services with its retry, the kind-1 sizing, and every failure's messages.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "efi_main.h"
#include "ends_in_time.h"
#include "entry_doubles.h"
#include "fake_firmware.h"
#include "fake_graphics.h"
#include "fake_pci.h"

namespace {

constexpr uint32_t page = 4096;

// A record as a hand-over loader leaves it: the image already at its preferred place.
void place_image(boot::boot_params& record, const fake::firmware& fw) {
    record.hdr.code32_start = fw.arena_base + 0x800000;
    record.hdr.pref_address = record.hdr.code32_start;
    record.hdr.init_size = 0x100000;
    record.hdr.kernel_alignment = 0x200000;
}

class main_sequence : public ::testing::Test {
protected:
    void SetUp() override {
        doubles::reset();
        place_image(record, fw);
        record.efi.system_table_hi = 0x77;
        record.efi.map_address_hi = 0x66;
    }

    // Extra regions above the arena (which stays first, so every placement lands in it):
    // n ranges that never merge with each other or with the arena.
    void add_unmergeable_regions(unsigned n, unsigned first = 0) {
        for (unsigned i = first; i < first + n; ++i) {
            fw.regions.push_back({i % 2 ? EfiACPIReclaimMemory : EfiReservedMemoryType,
                                  0x70000000ull + i * page, 1});
        }
    }

    std::vector<boot::setup_data*> list() const { return fake::setup_data_list(record); }

    fake::firmware fw;
    boot::boot_params record{};
};

TEST_F(main_sequence, completes_the_record_leaves_boot_services_and_loads_the_boot_gdt) {
    fake::graphics_devices graphics(fw);
    graphics.add_gop({1024, 768, PixelBlueGreenRedReserved8BitPerColor, {}, 1024, 0x80000000},
                     true);
    fake::pci_devices pci(fw);
    pci.add(0x1234, 0x1111, std::vector<uint8_t>(0x200, 0x55));

    ASSERT_EQ(efi_main(&fw.context, &record), &record);

    EXPECT_TRUE(fw.boot_services_exited);
    EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();  // no call after the exit
    EXPECT_TRUE(fw.console().empty());
    EXPECT_EQ(record.screen.fb_width, 1024);
    EXPECT_EQ(record.screen.video_type, 0x70);

    // efi_info describes the map the exit was made with; the two high halves are untouched.
    EXPECT_EQ(std::memcmp(record.efi.loader_tag, "EL32", 4), 0);
    EXPECT_EQ(record.efi.system_table_lo, fake::addr(&fw.table));
    EXPECT_EQ(record.efi.descriptor_size, 48u);
    EXPECT_EQ(record.efi.descriptor_version, 1u);
    EXPECT_EQ(fw.pool.count(record.efi.map_address_lo), 1u);
    EXPECT_EQ(record.efi.map_bytes, fw.memory_map().size() * 48);
    EXPECT_EQ(record.efi.system_table_hi, 0x77u);
    EXPECT_EQ(record.efi.map_address_hi, 0x66u);
    EXPECT_EQ(record.alt_mem_k, 0x8000u);

    // The arena's free and claimed pieces are one usable range.
    EXPECT_EQ(record.e820_entries, 1);
    EXPECT_EQ(record.e820_map[0].addr, fw.arena_base);
    EXPECT_EQ(record.e820_map[0].size, fw.arena_size);
    EXPECT_EQ(record.e820_map[0].type, 1u);

    // The ROM record is the list; no move took place.
    ASSERT_EQ(list().size(), 1u);
    EXPECT_EQ(list()[0]->type, 3u);
    EXPECT_EQ(record.hdr.code32_start, fw.arena_base + 0x800000);
    EXPECT_EQ(record.hdr.pref_address, fw.arena_base + 0x800000);

    // The boot GDT: loaded once, from a 6-byte pool block, all zero but two descriptors.
    ASSERT_EQ(doubles::gdt_loads.loads, 1u);
    EXPECT_EQ(doubles::gdt_loads.pointer.limit, 0x7ff);
    const uint32_t gdt = doubles::gdt_loads.pointer.base;
    EXPECT_EQ(fw.pages.count(gdt), 1u);
    EXPECT_EQ(gdt % 8, 0u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(gdt));
    std::vector<uint8_t> expected(0x800, 0);
    const uint64_t code = 0x00cf9a000000ffffull, data = 0x00cf92000000ffffull;
    std::memcpy(&expected[0x10], &code, 8);
    std::memcpy(&expected[0x18], &data, 8);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 0x800), expected);
    std::map<uint32_t, uint32_t> pool_sizes;
    for (const auto& [a, n] : fw.pool) pool_sizes[n]++;
    EXPECT_EQ(pool_sizes[6], 1u);
}

TEST_F(main_sequence, moves_the_image_to_its_preferred_address) {
    const uint32_t old_start = fw.arena_base + 0x800000;
    const uint32_t preferred = fw.arena_base + 0x400000;
    record.hdr.pref_address = preferred;
    for (uint32_t i = 0; i < doubles::move_bytes; ++i) fw.arena[0x800000 + i] = uint8_t(i * 3);

    ASSERT_EQ(efi_main(&fw.context, &record), &record);

    EXPECT_EQ(record.hdr.code32_start, preferred);
    EXPECT_EQ(record.hdr.pref_address, old_start);
    EXPECT_EQ(fw.pages.at(preferred), record.hdr.init_size / page);
    EXPECT_EQ(std::memcmp(fw.arena + 0x400000, fw.arena + 0x800000, doubles::move_bytes), 0);
    EXPECT_EQ(fw.arena[0x400000 + doubles::move_bytes], 0xa5);
}

TEST_F(main_sequence, an_exit_refused_once_is_tried_again_with_a_fresh_map) {
    fw.fail("ExitBootServices", 1, EFI_INVALID_PARAMETER);
    ASSERT_EQ(efi_main(&fw.context, &record), &record);
    EXPECT_EQ(fw.count("ExitBootServices"), 2u);
    EXPECT_EQ(fw.count("GetMemoryMap"), 3u);  // the GDT placement, then one per exit attempt
    EXPECT_EQ(fw.pool.count(record.efi.map_address_lo), 1u);
    EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();
}

TEST(efi_main, failures_print_their_messages_and_give_no_record) {
    const struct {
        const char* name;
        std::function<void(fake::firmware&, boot::boot_params&)> fault;
        const char* console;
        bool exited;
    } cases[] = {
        {"wrong system table signature", [](auto& fw, auto&) { fw.table.Hdr.Signature ^= 1; }, "",
         false},
        {"no pool for the GDT pointer",
         [](auto& fw, auto&) { fw.fail_pool_of_size(6, EFI_OUT_OF_RESOURCES); },
         "Failed to alloc mem for gdt structure\r\nefi_main() failed!\r\n", false},
        {"no place for the GDT",
         [](auto& fw, auto&) { fw.fail("AllocatePages", 1, EFI_OUT_OF_RESOURCES); },
         "Failed to alloc mem for gdt\r\nefi_main() failed!\r\n", false},
        {"no memory for the image",
         [](auto& fw, auto& r) {
             r.hdr.pref_address = 0x200000;
             r.hdr.init_size = 64u << 20;
         },
         "EFI stub: ERROR: Failed to allocate usable memory for kernel.\r\n"
         "efi_relocate_kernel() failed!\r\nefi_main() failed!\r\n",
         false},
        {"kernel_alignment 0",
         [](auto& fw, auto& r) {
             r.hdr.pref_address = fw.arena_base + 0x400000;
             r.hdr.kernel_alignment = 0;
         },
         "efi_relocate_kernel() failed!\r\nefi_main() failed!\r\n", false},
        {"kernel_alignment not a power of two",
         [](auto& fw, auto& r) {
             r.hdr.pref_address = fw.arena_base + 0x400000;
             r.hdr.kernel_alignment = 0x300000;
         },
         "efi_relocate_kernel() failed!\r\nefi_main() failed!\r\n", false},
        {"memory map not read",
         [](auto& fw, auto&) { fw.fail("GetMemoryMap", 2, EFI_DEVICE_ERROR); },
         "exit_boot() failed!\r\nefi_main() failed!\r\n", false},
        {"exit refused twice",
         [](auto& fw, auto&) {
             fw.fail("ExitBootServices", 1, EFI_INVALID_PARAMETER);
             fw.fail("ExitBootServices", 2, EFI_INVALID_PARAMETER);
         },
         "exit_boot() failed!\r\nefi_main() failed!\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::firmware fw;
        doubles::reset();
        boot::boot_params rec{};
        place_image(rec, fw);
        c.fault(fw, rec);
        EXPECT_EQ(efi_main(&fw.context, &rec), nullptr);
        EXPECT_EQ(fw.console(), c.console);
        EXPECT_EQ(fw.boot_services_exited, c.exited);
        EXPECT_EQ(doubles::gdt_loads.loads, 0u);
        // Only the GDT pointer block may still be held from pool: every map read was given
        // back.
        for (const auto& [a, n] : fw.pool) EXPECT_EQ(n, 6u);
        EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();
    }
}

TEST_F(main_sequence, a_kind_1_block_that_cannot_be_had_fails_the_exit) {
    add_unmergeable_regions(140);
    // The GDT page at the arena's start will split it in two descriptors.
    const uint32_t descriptors = static_cast<uint32_t>(fw.memory_map().size()) + 1;
    fw.fail_pool_of_size(16 + 20 * (descriptors - 128), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(efi_main(&fw.context, &record), nullptr);
    EXPECT_EQ(fw.console(), "exit_boot() failed!\r\nefi_main() failed!\r\n");
    EXPECT_FALSE(fw.boot_services_exited);
}

TEST_F(main_sequence, entries_beyond_128_follow_the_rom_records_in_a_kind_1_record) {
    boot::setup_data loader_record{0, 0x10, 0};
    record.hdr.setup_data = fake::addr(&loader_record);
    fake::pci_devices pci(fw);
    pci.add(0x1234, 0x1111, std::vector<uint8_t>(0x100, 0x55));
    add_unmergeable_regions(129);  // with the arena: 130 entries

    ASSERT_EQ(efi_main(&fw.context, &record), &record);

    EXPECT_EQ(record.e820_entries, 128);
    const std::vector<boot::setup_data*> nodes = list();
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0], &loader_record);
    EXPECT_EQ(nodes[1]->type, 3u);
    EXPECT_EQ(nodes[2]->type, 1u);
    EXPECT_EQ(nodes[2]->len, 40u);
    const auto* beyond = reinterpret_cast<const boot::e820_entry*>(nodes[2] + 1);
    EXPECT_EQ(beyond[1].addr, 0x70000000u + 128 * page);
    EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();
}

TEST_F(main_sequence, a_map_that_grows_while_the_kind_1_block_is_taken_gets_a_bigger_block) {
    add_unmergeable_regions(140);
    fw.before_get_memory_map = [this] {
        if (fw.count("GetMemoryMap") == 3) add_unmergeable_regions(20, 140);
    };
    ASSERT_EQ(efi_main(&fw.context, &record), &record);

    const uint32_t final_count = record.efi.map_bytes / record.efi.descriptor_size;
    const std::vector<boot::setup_data*> nodes = list();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->len, 20u * (161 - 128));  // arena and 160 regions
    EXPECT_EQ(fw.pool.at(fake::addr(nodes[0])), 16 + 20 * (final_count - 128));
    EXPECT_EQ(fw.pool.size(), 3u);  // GDT pointer, the map, one kind-1 block
    EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();
}

TEST(efi_main, entries_beyond_128_with_no_list_end_to_take_them_fail_before_the_exit) {
    // A hand-over loader's list that leads above 4 GiB or runs in a circle cannot take the
    // kind-1 record. With more than 128 entries that is found while the console still works;
    // with 128 or fewer it does not matter.
    const struct {
        const char* name;
        bool circle;
        bool merging;  // the extra descriptors merge into one entry
        const char* console;
    } cases[] = {
        {"link above 4 GiB, 141 entries", false, false,
         "EFI stub: ERROR: Failed to link e820 entries beyond 128 to setup_data\r\n"
         "exit_boot() failed!\r\nefi_main() failed!\r\n"},
        {"circle, 141 entries", true, false,
         "EFI stub: ERROR: Failed to link e820 entries beyond 128 to setup_data\r\n"
         "exit_boot() failed!\r\nefi_main() failed!\r\n"},
        {"link above 4 GiB, 141 descriptors that merge", false, true, ""},
        {"circle, 141 descriptors that merge", true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::firmware fw;
        doubles::reset();
        boot::boot_params rec{};
        place_image(rec, fw);
        boot::setup_data loader_record{0x100000000ull, 0x10, 0};
        if (c.circle) loader_record.next = fake::addr(&loader_record);
        const uint64_t kept_link = loader_record.next;
        rec.hdr.setup_data = fake::addr(&loader_record);
        for (unsigned i = 0; i < 140; ++i) {
            const uint32_t type = c.merging ? EfiReservedMemoryType
                                  : i % 2   ? EfiACPIReclaimMemory
                                            : EfiReservedMemoryType;
            fw.regions.push_back({type, 0x70000000ull + i * page, 1});
        }
        const bool boots = c.console[0] == '\0';
        // A walk that never ends on the circle fails here instead of hanging the test.
        ASSERT_TRUE(ends_within(10, [&] { efi_main(&fw.context, &rec); }));
        EXPECT_EQ(efi_main(&fw.context, &rec), boots ? &rec : nullptr);
        EXPECT_EQ(fw.console(), c.console);
        EXPECT_EQ(fw.boot_services_exited, boots);
        EXPECT_EQ(loader_record.next, kept_link);
        if (!boots) {
            // The map read is given back; the GDT pointer and the kind-1 block stay.
            EXPECT_EQ(fw.pool.size(), 2u);
            EXPECT_EQ(fw.count("ExitBootServices"), 0u);
        } else {
            EXPECT_EQ(rec.e820_entries, 2);
        }
        EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();
    }
}

TEST_F(main_sequence, many_descriptors_that_merge_leave_the_kind_1_block_unlinked) {
    for (unsigned i = 0; i < 140; ++i) {
        fw.regions.push_back({EfiReservedMemoryType, 0x70000000ull + i * page, 1});
    }
    ASSERT_EQ(efi_main(&fw.context, &record), &record);
    EXPECT_EQ(record.e820_entries, 2);
    EXPECT_EQ(record.hdr.setup_data, 0u);
    EXPECT_EQ(fw.pool.size(), 3u);  // GDT pointer, the map and the unused kind-1 block
}

}  // namespace
