// The stub's memory layer on the fake firmware: the map read, both placements, page release
// and the image move.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_firmware.h"
#include "memory.h"

namespace {

constexpr uint32_t page = 4096;

// One placement run: the map, the request and the expected outcome.
struct placement_case {
    const char* name;
    std::vector<fake::region> regions;
    uint32_t size;
    uint32_t alignment;
    uint32_t max;  // highest placement only
    efi_status status;
    uint32_t address;  // on success
    uint64_t pages;    // claimed on success
};

// Conventional memory starting at `start`, `pages` pages long.
fake::region conv(uint64_t start, uint64_t pages) { return {EfiConventionalMemory, start, pages}; }

// An empty pool means every map buffer was freed; no fake error was recorded and nothing was
// printed.
void expect_clean(const fake::firmware& fw) {
    EXPECT_TRUE(fw.pool.empty());
    EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();
    EXPECT_TRUE(fw.console().empty());
}

// One placement case on a fresh firmware with the case's map: place(&address) calls the
// placement under test. One map read; on success exactly the case's pages claimed, on a failure
// none and the address untouched.
template <typename Place>
void check_placement(const placement_case& c, Place place) {
    SCOPED_TRACE(c.name);
    fake::firmware fw;
    ASSERT_TRUE(bind_efi_context(&fw.context));
    fw.regions = c.regions;
    // 0xdead is not page aligned, so no successful placement can leave it behind, and a failure
    // must keep it.
    uint32_t address = 0xdead;
    EXPECT_EQ(place(&address), c.status);
    if (c.status == EFI_SUCCESS) {
        EXPECT_EQ(address, c.address);
        // Exactly one claim, of the case's page count, at the returned address.
        EXPECT_EQ(fw.pages, (std::map<uint64_t, uint64_t>{{c.address, c.pages}}));
    } else {
        EXPECT_EQ(address, 0xdeadu);
        EXPECT_TRUE(fw.pages.empty());
    }
    // One map read per placement, however many candidates were tried.
    EXPECT_EQ(fw.count("GetMemoryMap"), 1u);
    expect_clean(fw);
}

// conv(0x100000, 16) spans 0x100000 to 0x110000, so its top page is 0x10f000. Alignments 0, 1 and
// 8 all count as one page. 6144 bytes take two pages whose last byte may not pass the ceiling,
// giving 0x7fffe000. Under ceiling 0x1800000, two pages from 0x17fe000 end at 0x17fffff; from
// 0x17ff000 they would reach 0x1800fff.
TEST(alloc_pages_highest, places_the_block_as_high_as_fits_below_the_ceiling) {
    // clang-format off
    const placement_case cases[] = {
        {"alignment 0 means a page", {conv(0x100000, 16)}, 1, 0, 0x7fffffff, EFI_SUCCESS,
         0x10f000, 1},
        {"alignment 1 means a page", {conv(0x100000, 16)}, 1, 1, 0x7fffffff, EFI_SUCCESS,
         0x10f000, 1},
        {"alignment 8 means a page", {conv(0x100000, 16)}, 100, 8, 0x7fffffff, EFI_SUCCESS,
         0x10f000, 1},
        {"bytes fit below the ceiling, whole pages claimed", {conv(0x7ff00000, 0x100)}, 6144,
         0x1000, 0x7fffffff, EFI_SUCCESS, 0x7fffe000, 2},
        {"larger alignment", {conv(0x100000, 0x100)}, 0x1000, 0x10000, 0xffffffff, EFI_SUCCESS,
         0x1f0000, 1},
        {"region wholly above the ceiling unused", {conv(0x100000, 16), conv(0x80000000, 16)},
         0x1000, 0, 0x7fffffff, EFI_SUCCESS, 0x10f000, 1},
        {"straddling region used up to the ceiling", {conv(0x1000000, 0x1000)}, 0x2000, 0,
         0x1800000, EFI_SUCCESS, 0x17fe000, 2},
        {"highest region wins over map order", {conv(0x400000, 16), conv(0x100000, 16)}, 0x1000,
         0, 0xffffffff, EFI_SUCCESS, 0x40f000, 1},
        {"only conventional memory", {{EfiBootServicesData, 0x100000, 16}}, 0x1000, 0,
         0xffffffff, EFI_NOT_FOUND, 0, 0},
        {"too few pages", {conv(0x100000, 1)}, 0x1001, 0, 0xffffffff, EFI_NOT_FOUND, 0, 0},
        {"address 0 is never offered", {conv(0, 1)}, 0x1000, 0, 0xffffffff, EFI_NOT_FOUND, 0, 0},
        {"aligned candidate below the start skipped", {conv(0x101000, 2)}, 0x1000, 0x10000,
         0xffffffff, EFI_NOT_FOUND, 0, 0},
        {"empty map", {}, 0x1000, 0, 0xffffffff, EFI_NOT_FOUND, 0, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        // In the case with conv(0x101000, 2) the region spans 0x101000 to 0x103000. The highest
        // 0x10000-aligned start, 0x100000, lies before the region, so nothing is claimed.
        check_placement(c, [&c](uint32_t* address) {
            return alloc_pages_highest(c.size, c.alignment, address, c.max);
        });
    }
}

// An unaligned start is rounded up: 0x101000 becomes 0x110000 at alignment 0x10000, and two pages
// fit before the region ends at 0x121000. With four pages the region ends at 0x105000, below
// 0x110000, so the next descriptor, 0x300000, is used. A region at 0 starts one alignment in, at
// 0x1000.
TEST(alloc_pages_lowest, places_the_block_at_the_first_fit_in_map_order) {
    // clang-format off
    const placement_case cases[] = {
        {"alignments below a page mean a page", {conv(0x101000, 16)}, 1, 8, 0, EFI_SUCCESS,
         0x101000, 1},
        {"region at 0 starts at the alignment", {conv(0, 16)}, 0x1000, 0, 0, EFI_SUCCESS, 0x1000,
         1},
        {"region at 0 too small past the alignment", {conv(0, 1), conv(0x100000, 16)}, 0x1000, 0,
         0, EFI_SUCCESS, 0x100000, 1},
        {"start rounded up to the alignment", {conv(0x101000, 32)}, 0x2000, 0x10000, 0,
         EFI_SUCCESS, 0x110000, 2},
        {"rounded candidate past the region end", {conv(0x101000, 4), conv(0x300000, 4)}, 0x1000,
         0x10000, 0, EFI_SUCCESS, 0x300000, 1},
        {"map order, not address order", {conv(0x400000, 16), conv(0x100000, 16)}, 0x1000, 0, 0,
         EFI_SUCCESS, 0x400000, 1},
        {"region above 4 GiB cannot be addressed", {conv(0x100000000ull, 16), conv(0x100000, 16)},
         0x1000, 0, 0, EFI_SUCCESS, 0x100000, 1},
        {"only conventional memory", {{EfiLoaderCode, 0x100000, 16}}, 0x1000, 0, 0,
         EFI_NOT_FOUND, 0, 0},
        {"empty map", {}, 0x1000, 0, 0, EFI_NOT_FOUND, 0, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        check_placement(c, [&c](uint32_t* address) {
            return alloc_pages_lowest(c.size, c.alignment, address);
        });
    }
}

// The first try, 0x40f000 at the top of the higher region, is refused. The second try is the page
// below it, 0x40e000, taken from the same map without a new read.
TEST(alloc_pages_highest, after_a_refusal_tries_only_lower_blocks_of_the_same_map) {
    fake::firmware fw;
    ASSERT_TRUE(bind_efi_context(&fw.context));
    fw.regions = {conv(0x100000, 16), conv(0x400000, 16)};
    fw.fail("AllocatePages", 1, EFI_NOT_FOUND);
    uint32_t address = 0;
    EXPECT_EQ(alloc_pages_highest(0x1000, 0, &address, 0xffffffff), EFI_SUCCESS);
    EXPECT_EQ(address, 0x40e000u);
    EXPECT_EQ(fw.count("AllocatePages"), 2u);
    EXPECT_EQ(fw.count("GetMemoryMap"), 1u);
    expect_clean(fw);
}

// The region's two pages, 0x101000 and then 0x100000, are both refused, leaving nothing lower, so
// the result is EFI_NOT_FOUND.
TEST(alloc_pages_highest, refusals_to_the_bottom_end_in_not_found) {
    fake::firmware fw;
    ASSERT_TRUE(bind_efi_context(&fw.context));
    fw.regions = {conv(0x100000, 2)};
    fw.fail("AllocatePages", 1, EFI_OUT_OF_RESOURCES);
    fw.fail("AllocatePages", 2, EFI_OUT_OF_RESOURCES);
    uint32_t address = 0;
    EXPECT_EQ(alloc_pages_highest(0x1000, 0, &address, 0xffffffff), EFI_NOT_FOUND);
    EXPECT_EQ(fw.count("AllocatePages"), 2u);
    expect_clean(fw);
}

// A refusal at 0x100000 skips the rest of that region and moves to the next descriptor, 0x400000.
TEST(alloc_pages_lowest, after_a_refusal_moves_on_to_the_next_descriptor) {
    fake::firmware fw;
    ASSERT_TRUE(bind_efi_context(&fw.context));
    fw.regions = {conv(0x100000, 16), conv(0x400000, 16)};
    fw.fail("AllocatePages", 1, EFI_NOT_FOUND);
    uint32_t address = 0;
    EXPECT_EQ(alloc_pages_lowest(0x1000, 0, &address), EFI_SUCCESS);
    EXPECT_EQ(address, 0x400000u);
    expect_clean(fw);
}

// Each placement reads the map once, so the service is failed on its first and second calls, one
// for each placement. Either failure stops both placements before any AllocatePages.
TEST(placements, pass_on_a_failed_map_read_and_hold_nothing) {
    const struct {
        const char* service;
        efi_status status;
    } cases[] = {
        {"AllocatePool", EFI_OUT_OF_RESOURCES},
        {"GetMemoryMap", EFI_DEVICE_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        fake::firmware fw;
        ASSERT_TRUE(bind_efi_context(&fw.context));
        fw.fail(c.service, 1, c.status);
        fw.fail(c.service, 2, c.status);
        uint32_t address = 0xdead;
        EXPECT_EQ(alloc_pages_highest(0x1000, 0, &address, 0xffffffff), c.status);
        EXPECT_EQ(alloc_pages_lowest(0x1000, 0, &address), c.status);
        EXPECT_EQ(address, 0xdeadu);
        EXPECT_TRUE(fw.pages.empty());
        EXPECT_EQ(fw.count("AllocatePages"), 0u);
        expect_clean(fw);
    }
}

// The first buffer, 1,320 bytes, is too small for 30 × 48 = 1,440. The second, 1,440 + 40 = 1,480,
// is too small for the grown 35 × 48 = 1,680. The third, 1,680 + 40 = 1,720, fits, and the two
// short buffers are freed.
TEST(fetch_memory_map, reads_again_with_the_reported_size_plus_40_until_the_map_fits) {
    fake::firmware fw;
    ASSERT_TRUE(bind_efi_context(&fw.context));
    // 30 descriptors of 48 bytes: more than the first 1,320-byte attempt holds.
    fw.regions.clear();
    for (uint32_t i = 0; i < 30; ++i) {
        fw.regions.push_back(
            {i % 2 ? EfiBootServicesData : EfiConventionalMemory, 0x100000 + i * page, 1});
    }
    // The map grows by 5 descriptors while the second attempt is being made.
    fw.before_get_memory_map = [&fw] {
        if (fw.count("GetMemoryMap") == 2) {
            for (uint32_t i = 30; i < 35; ++i) fw.regions.push_back(conv(0x100000 + i * page, 1));
        }
    };
    efi_memory_descriptor* map = nullptr;
    uint32_t size = 0, stride = 0, version = 0, key = 0;
    ASSERT_EQ(fetch_memory_map(&map, &size, &stride, &version, &key), EFI_SUCCESS);
    EXPECT_EQ(fw.count("GetMemoryMap"), 3u);
    EXPECT_EQ(size, 35u * 48);
    EXPECT_EQ(stride, 48u);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(key, fw.map_key);
    // The third attempt's buffer: the 35-descriptor size of the second answer plus 40.
    EXPECT_EQ(fw.pool, (std::map<uint32_t, uint32_t>{{fake::addr(map), 35u * 48 + 40}}));
    // descriptor_at steps by the reported stride, so index 34 starts 34 pages above 0x100000.
    EXPECT_EQ(descriptor_at(map, stride, 34)->PhysicalStart, 0x100000u + 34 * page);
    EXPECT_EQ(fw.count("FreePool"), 2u);
    EXPECT_TRUE(fw.errors.empty());
}

// The fake's default map is one 48-byte conventional descriptor. Null key and version pointers are
// accepted.
TEST(fetch_memory_map, first_attempt_is_1320_bytes_and_key_and_version_may_be_left_out) {
    fake::firmware fw;
    ASSERT_TRUE(bind_efi_context(&fw.context));
    efi_memory_descriptor* map = nullptr;
    uint32_t size = 0, stride = 0;
    ASSERT_EQ(fetch_memory_map(&map, &size, &stride, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(fw.pool, (std::map<uint32_t, uint32_t>{{fake::addr(map), 1320u}}));
    EXPECT_EQ(size, 48u);
    EXPECT_EQ(map->Type, static_cast<uint32_t>(EfiConventionalMemory));
}

TEST(fetch_memory_map, a_failed_read_returns_its_status_and_holds_no_buffer) {
    fake::firmware fw;
    ASSERT_TRUE(bind_efi_context(&fw.context));
    fw.fail("GetMemoryMap", 1, EFI_INVALID_PARAMETER);
    efi_memory_descriptor* map = nullptr;
    uint32_t size = 0, stride = 0;
    EXPECT_EQ(fetch_memory_map(&map, &size, &stride, nullptr, nullptr), EFI_INVALID_PARAMETER);
    // map stays nullptr, and expect_clean shows the failed read's buffer was freed.
    EXPECT_EQ(map, nullptr);
    expect_clean(fw);
}

// A map read that `fw` answers in a way fetch_memory_map refuses with `status`: no map, and
// neither placement claims a page, holds a block or prints.
void expect_map_refused(fake::firmware& fw, efi_status status) {
    efi_memory_descriptor* map = nullptr;
    uint32_t size = 0, stride = 0;
    EXPECT_EQ(fetch_memory_map(&map, &size, &stride, nullptr, nullptr), status);
    EXPECT_EQ(map, nullptr);
    uint32_t address = 0xdead;
    EXPECT_EQ(alloc_pages_lowest(0x1000, 0, &address), status);
    EXPECT_EQ(alloc_pages_highest(0x1000, 0, &address, 0xffffffff), status);
    EXPECT_EQ(address, 0xdeadu);
    EXPECT_EQ(fw.count("AllocatePages"), 0u);
    expect_clean(fw);
}

// 40 is the smallest stride accepted; 0, 24 and 39 are refused with EFI_DEVICE_ERROR.
TEST(fetch_memory_map, a_descriptor_size_below_the_descriptor_is_a_failed_read) {
    // Stepping through the map at such a stride would read its last descriptors past the end.
    for (uint32_t stride : {0u, 24u, 39u, 40u}) {
        SCOPED_TRACE(stride);
        fake::firmware fw;
        ASSERT_TRUE(bind_efi_context(&fw.context));
        fw.descriptor_size = stride;
        if (stride < 40) {
            expect_map_refused(fw, EFI_DEVICE_ERROR);
        } else {
            efi_memory_descriptor* map = nullptr;
            uint32_t size = 0, got_stride = 0;
            EXPECT_EQ(fetch_memory_map(&map, &size, &got_stride, nullptr, nullptr), EFI_SUCCESS);
            EXPECT_EQ(got_stride, 40u);
        }
    }
}

TEST(fetch_memory_map, a_map_said_to_be_longer_than_its_buffer_is_a_failed_read) {
    // The first buffer holds 1,320 bytes; the fake writes one 48-byte descriptor into it and
    // says it wrote `overstates` bytes more. Taken at its word, the longer answer would have
    // the placements (and the E820 conversion) read descriptors past the buffer's end.
    const struct {
        const char* name;
        uint32_t overstates;
        bool refused;
    } cases[] = {
        {"said to fill the buffer exactly", 1320 - 48, false},
        {"said to be one byte longer than the buffer", 1320 - 48 + 1, true},
        {"said to hold a descriptor that ends past the buffer", 1320, true},
    };
    // Overstating by 1,320 − 48 gives exactly 1,320 and is accepted. One byte more, 1,321, is
    // refused, as is 48 + 1,320 = 1,368.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::firmware fw;
        ASSERT_TRUE(bind_efi_context(&fw.context));
        fw.map_overstates = c.overstates;
        if (c.refused) {
            expect_map_refused(fw, EFI_DEVICE_ERROR);
            EXPECT_EQ(fw.count("GetMemoryMap"), 3u);  // one read each, none tried again
        } else {
            efi_memory_descriptor* map = nullptr;
            uint32_t size = 0, stride = 0;
            ASSERT_EQ(fetch_memory_map(&map, &size, &stride, nullptr, nullptr), EFI_SUCCESS);
            EXPECT_EQ(size, 1320u);
            EXPECT_EQ(fw.pool, (std::map<uint32_t, uint32_t>{{fake::addr(map), 1320u}}));
        }
    }
}

// 31 descriptors (1,488 bytes) miss the 1,320-byte buffer. The second buffer, 1,528, misses 32 ×
// 48 = 1,536, and the third, 1,576, misses 1,584. The fourth, 1,624, holds the 33 descriptors once
// growth stops. If the map grows on every read, four reads fail and EFI_BUFFER_TOO_SMALL is
// returned.
TEST(fetch_memory_map, a_map_that_outgrows_every_buffer_fails_after_four_reads) {
    // 30 descriptors of 48 bytes, more than the first 1,320-byte buffer holds. Each read adds a
    // descriptor first, more than the 40 bytes of room the next buffer has beyond the size the
    // last answer asked for, so while it grows the map never fits.
    const struct {
        const char* name;
        unsigned grows;  // reads that add a descriptor
        efi_status status;
    } cases[] = {
        {"grows on the first three reads: the fourth fits", 3, EFI_SUCCESS},
        {"grows on every read", 1000, EFI_BUFFER_TOO_SMALL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::firmware fw;
        ASSERT_TRUE(bind_efi_context(&fw.context));
        fw.regions.clear();
        for (uint32_t i = 0; i < 30; ++i) fw.regions.push_back(conv(0x100000 + i * page, 1));
        fw.before_get_memory_map = [&fw, &c] {
            if (fw.count("GetMemoryMap") <= c.grows) {
                fw.regions.push_back(conv(0x100000 + fw.regions.size() * page, 1));
            }
        };
        if (c.status == EFI_SUCCESS) {
            efi_memory_descriptor* map = nullptr;
            uint32_t size = 0, stride = 0;
            ASSERT_EQ(fetch_memory_map(&map, &size, &stride, nullptr, nullptr), EFI_SUCCESS);
            EXPECT_EQ(size, 33u * 48);
            EXPECT_EQ(fw.count("GetMemoryMap"), 4u);
        } else {
            expect_map_refused(fw, c.status);
            EXPECT_EQ(fw.count("GetMemoryMap"), 3u * 4);  // four reads for each of the three
            // Each of the twelve buffers, one per read, is freed.
            EXPECT_EQ(fw.count("FreePool"), 3u * 4);
        }
    }
}

// 6144 bytes are two pages. Size 0 makes no FreePages call, and one call for 6144 releases both
// pages.
TEST(release_pages, frees_whole_pages_and_nothing_for_size_0) {
    fake::firmware fw;
    ASSERT_TRUE(bind_efi_context(&fw.context));
    uint32_t address = 0;
    ASSERT_EQ(alloc_pages_lowest(6144, 0, &address), EFI_SUCCESS);
    release_pages(0, address);
    EXPECT_EQ(fw.count("FreePages"), 0u);
    release_pages(6144, address);
    EXPECT_EQ(fw.count("FreePages"), 1u);
    EXPECT_TRUE(fw.pages.empty());
    expect_clean(fw);
}

// 0xfffff000 is exactly 0xfffff pages; one byte more needs an extra page, 0x100000, as does
// 0xffffffff.
TEST(page_count, rounds_up_to_whole_pages_without_wrapping_below_4_gib) {
    // A size within the last page below 4 GiB needs 0x100000 pages; rounded in 32 bits it
    // would wrap to 0, and a block of no size would be asked for and read into.
    const struct {
        uint32_t size, pages;
    } cases[] = {{0, 0},
                 {1, 1},
                 {4096, 1},
                 {4097, 2},
                 {0xfffff000u, 0xfffffu},
                 {0xfffff001u, 0x100000u},
                 {0xffffffffu, 0x100000u}};
    for (const auto& c : cases) EXPECT_EQ(page_count(c.size), c.pages) << std::hex << c.size;
}

// A bound fake and a 0x3000-byte image whose bytes are i × 7 + 1, so a copy can be checked byte
// for byte. image_address is the image's address as the fake's 32-bit value.
class relocate_kernel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bind_efi_context(&fw.context));
        image.resize(0x3000);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
        image_address = fake::addr(image.data());
    }
    fake::firmware fw;
    std::vector<uint8_t> image;
    uint32_t image_address = 0;
};

// Each bad argument yields EFI_INVALID_PARAMETER with no firmware call, the address as given and
// nothing printed.
TEST_F(relocate_kernel, refuses_bad_arguments_without_a_call_or_a_message) {
    const struct {
        const char* name;
        bool null_pointer;
        uint32_t image_size;
        uint32_t alloc_size;
        uint32_t alignment;
    } cases[] = {
        {"null image address", true, 0x1000, 0x2000, 0x200000},
        {"image size 0", false, 0, 0x2000, 0x200000},
        {"allocation size 0", false, 0x1000, 0, 0x200000},
        {"image larger than the allocation", false, 0x2001, 0x2000, 0x200000},
        // The preferred address is free: only the check stops these.
        {"alignment 0", false, 0x1000, 0x2000, 0},
        {"alignment not a power of two", false, 0x1000, 0x2000, 0x300000},
        {"alignment with one stray low bit", false, 0x1000, 0x2000, 0x200001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t address = image_address;
        EXPECT_EQ(efi_relocate_kernel(c.null_pointer ? nullptr : &address, c.image_size,
                                      c.alloc_size, fw.arena_base, c.alignment),
                  EFI_INVALID_PARAMETER);
        EXPECT_EQ(address, image_address);
    }
    EXPECT_TRUE(fw.call_log.empty());
    expect_clean(fw);
}

TEST_F(relocate_kernel, lands_exactly_at_a_free_preferred_address_whatever_the_alignment) {
    const uint32_t preferred = fw.arena_base + 0x5000;  // not a multiple of the alignment
    uint32_t address = image_address;
    // The 0x6000 bytes claim 6 pages at the preferred address even though it is not
    // 0x200000-aligned, and the 0x3000-byte image is copied there.
    ASSERT_EQ(efi_relocate_kernel(&address, 0x3000, 0x6000, preferred, 0x200000), EFI_SUCCESS);
    EXPECT_EQ(address, preferred);
    EXPECT_EQ(fw.pages, (std::map<uint64_t, uint64_t>{{preferred, 6}}));
    EXPECT_EQ(std::memcmp(fw.arena + 0x5000, image.data(), 0x3000), 0);
    expect_clean(fw);
}

TEST_F(relocate_kernel, takes_the_lowest_aligned_memory_when_the_preferred_is_refused) {
    const uint32_t preferred = 0x200000;  // outside every conventional region of the fake
    fw.pages[fw.arena_base] = 1;          // the arena's first aligned place is taken
    uint32_t address = image_address;
    // With arena_base taken, the next 0x100000-aligned place is arena_base + 0x100000. Only the
    // 0x2800 image bytes are copied, though 0x4000 bytes are claimed.
    ASSERT_EQ(efi_relocate_kernel(&address, 0x2800, 0x4000, preferred, 0x100000), EFI_SUCCESS);
    EXPECT_EQ(address, fw.arena_base + 0x100000);
    EXPECT_EQ(std::memcmp(fw.arena + 0x100000, image.data(), 0x2800), 0);
    EXPECT_EQ(fw.arena[0x100000 + 0x2800], 0xa5);  // not a byte further
    expect_clean(fw);
}

TEST_F(relocate_kernel, no_memory_at_all_prints_its_error_and_keeps_the_address) {
    uint32_t address = image_address;
    // 64 MiB fits no region of the fake, so relocation fails with one message, the address kept
    // and no pages or pool held.
    EXPECT_EQ(efi_relocate_kernel(&address, 0x1000, 64u << 20, 0x200000, 0x200000), EFI_NOT_FOUND);
    EXPECT_EQ(address, image_address);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to allocate usable memory for kernel.\r\n");
    EXPECT_TRUE(fw.pages.empty());
    EXPECT_TRUE(fw.pool.empty());
}

}  // namespace
