// The firmware memory map turned into the record's E820 table and its kind-1 overflow record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "e820.h"
#include "ends_in_time.h"

namespace {

constexpr uint32_t stride = 48;  // wider than the descriptor, as firmware may make it
constexpr uint64_t page = 4096;

struct range {
    uint32_t type;
    uint64_t start;
    uint64_t pages;
};

struct entry {
    uint64_t addr, size;
    uint32_t type;
    bool operator==(const entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const entry& e) {
    return os << std::hex << e.addr << "+" << e.size << " type " << e.type;
}

class e820 : public ::testing::Test {
protected:
    void set_map(const std::vector<range>& ranges) {
        // The 0xee fill goes into the 8 padding bytes after each 40-byte descriptor, so code that
        // steps by the descriptor size instead of stride would read garbage.
        map.assign(ranges.size() * stride, 0xee);
        for (size_t i = 0; i < ranges.size(); ++i) {
            efi_memory_descriptor d{};
            d.Type = ranges[i].type;
            d.PhysicalStart = ranges[i].start;
            d.NumberOfPages = ranges[i].pages;
            std::memcpy(map.data() + i * stride, &d, sizeof d);
        }
        // The record points at this vector, so it must outlive every conversion, and each call to
        // set_map repoints it.
        record.efi.map_address_lo = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(map.data()));
        record.efi.map_bytes = static_cast<uint32_t>(map.size());
        record.efi.descriptor_size = stride;
    }

    std::vector<entry> table() const {
        std::vector<entry> out;
        // Only the first e820_entries slots count; slots beyond them may hold entries from an
        // earlier case.
        for (unsigned i = 0; i < record.e820_entries; ++i) {
            const boot::e820_entry& e = record.e820_map[i];
            out.push_back({e.addr, e.size, e.type});
        }
        return out;
    }

    // What e820_entry_count says of the map set.
    uint32_t count() const {
        return e820_entry_count(reinterpret_cast<const efi_memory_descriptor*>(map.data()),
                                static_cast<uint32_t>(map.size()), stride);
    }

    std::vector<uint8_t> map;
    boot::boot_params record{};
};

// In "usable kinds merge", 0x1000 + 1 page ends at 0x2000, + 2 pages at 0x4000 and + 1 page at
// 0x5000, giving one entry of size 0x4000. In the 64-bit case, 0x100000 pages are 4 GiB, so the
// first range ends exactly at 0x200000000 and merges with the next into size 0x100001000.
TEST_F(e820, merges_contiguous_ranges_of_one_type_and_converts_every_type) {
    const struct {
        const char* name;
        std::vector<range> ranges;
        std::vector<entry> entries;
    } cases[] = {
        {"empty map", {}, {}},
        {"usable kinds merge into one entry",
         {{EfiConventionalMemory, 0x1000, 1},
          {EfiBootServicesData, 0x2000, 2},
          {EfiLoaderData, 0x4000, 1}},
         {{0x1000, 0x4000, 1}}},
        {"a gap of one byte starts a new entry",
         {{EfiConventionalMemory, 0x1000, 1}, {EfiConventionalMemory, 0x2001, 1}},
         {{0x1000, 0x1000, 1}, {0x2001, 0x1000, 1}}},
        {"a change of E820 type starts a new entry",
         {{EfiConventionalMemory, 0x1000, 1},
          {EfiACPIReclaimMemory, 0x2000, 1},
          {EfiConventionalMemory, 0x3000, 1}},
         {{0x1000, 0x1000, 1}, {0x2000, 0x1000, 3}, {0x3000, 0x1000, 1}}},
        {"types 14 and above are dropped; their neighbours still merge",
         {{EfiConventionalMemory, 0x1000, 1},
          {14, 0x100000, 1},
          {0x70000000, 0x200000, 1},
          {EfiConventionalMemory, 0x2000, 1}},
         {{0x1000, 0x2000, 1}}},
        {"the conversion table",
         {{0, 0x0, 1},
          {1, 0x10000, 1},
          {2, 0x20000, 1},
          {3, 0x30000, 1},
          {4, 0x40000, 1},
          {5, 0x50000, 1},
          {6, 0x60000, 1},
          {7, 0x70000, 1},
          {8, 0x80000, 1},
          {9, 0x90000, 1},
          {10, 0xa0000, 1},
          {11, 0xb0000, 1},
          {12, 0xc0000, 1},
          {13, 0xd0000, 1}},
         {{0x0, page, 2},
          {0x10000, page, 1},
          {0x20000, page, 1},
          {0x30000, page, 1},
          {0x40000, page, 1},
          {0x50000, page, 2},
          {0x60000, page, 2},
          {0x70000, page, 1},
          {0x80000, page, 5},
          {0x90000, page, 3},
          {0xa0000, page, 4},
          {0xb0000, page, 2},
          {0xc0000, page, 2},
          {0xd0000, page, 2}}},
        {"64-bit starts and lengths",
         {{EfiConventionalMemory, 0x100000000ull, 0x100000},
          {EfiConventionalMemory, 0x200000000ull, 1},
          {EfiConventionalMemory, 0x280000000ull, 1}},
         {{0x100000000ull, 0x100001000ull, 1}, {0x280000000ull, page, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_map(c.ranges);
        // Cleared for each case because a conversion may link an overflow record, and every case
        // here must leave it unlinked.
        record.hdr.setup_data = 0;
        ASSERT_TRUE(convert_map_to_e820(&record, nullptr, 0));
        EXPECT_EQ(table(), c.entries);
        EXPECT_EQ(record.hdr.setup_data, 0u);
        // The up-front count must agree with what the conversion actually produced, since the exit
        // from boot services sizes the overflow block from it.
        EXPECT_EQ(count(), c.entries.size());
    }
}

// n ranges that never merge: alternating reserved and ACPI memory, one page apart.
std::vector<range> unmergeable(unsigned n) {
    // Even indexes are reserved memory (E820 type 2) and odd ones are ACPI reclaim (type 3).
    // Adjacent ranges touch but differ in type, so index 128 comes out as type 2 and index 129 as
    // type 3.
    std::vector<range> out;
    for (unsigned i = 0; i < n; ++i) {
        out.push_back(
            {i % 2 ? EfiACPIReclaimMemory : EfiReservedMemoryType, 0x100000 + i * page, 1});
    }
    return out;
}

std::vector<uint8_t> extra_block(unsigned descriptors) {
    // A 16-byte header plus 20 bytes for each descriptor past 128; 130 descriptors give 16 + 40 =
    // 56 bytes. The 0xcc fill makes unwritten bytes visible.
    return std::vector<uint8_t>(16 + 20 * (descriptors - 128), 0xcc);
}

TEST_F(e820, exactly_128_entries_need_no_overflow_record) {
    set_map(unmergeable(128));
    ASSERT_TRUE(convert_map_to_e820(&record, nullptr, 0));
    EXPECT_EQ(record.e820_entries, 128);
    EXPECT_EQ(record.e820_map[127].addr, 0x100000u + 127 * page);
    EXPECT_EQ(record.hdr.setup_data, 0u);
}

TEST_F(e820, entries_beyond_128_go_into_a_kind_1_record_at_the_end_of_the_list) {
    set_map(unmergeable(130));
    // The first field is the link; the existing record ends the list, so the kind-1 record must be
    // appended after it, not put at the head.
    boot::setup_data earlier{0, 3, 0};
    record.hdr.setup_data = reinterpret_cast<uintptr_t>(&earlier);
    std::vector<uint8_t> block = extra_block(130);
    auto* extra = reinterpret_cast<boot::setup_data*>(block.data());
    ASSERT_TRUE(convert_map_to_e820(&record, extra, block.size()));
    EXPECT_EQ(record.e820_entries, 128);
    EXPECT_EQ(earlier.next, reinterpret_cast<uintptr_t>(extra));
    EXPECT_EQ(extra->next, 0u);
    EXPECT_EQ(extra->type, 1u);
    // len counts only the entries, not the header: two entries × 20 bytes = 40.
    EXPECT_EQ(extra->len, 40u);
    const auto* beyond = reinterpret_cast<const boot::e820_entry*>(extra + 1);
    EXPECT_EQ((entry{beyond[0].addr, beyond[0].size, beyond[0].type}),
              (entry{0x100000 + 128 * page, page, 2}));
    EXPECT_EQ((entry{beyond[1].addr, beyond[1].size, beyond[1].type}),
              (entry{0x100000 + 129 * page, page, 3}));
}

TEST_F(e820, more_descriptors_that_merge_to_128_or_fewer_leave_the_block_unlinked) {
    std::vector<range> ranges;
    // 140 touching one-page ranges of one kind merge into a single entry, so the block passed in
    // is never needed and must stay unlinked.
    for (unsigned i = 0; i < 140; ++i) ranges.push_back({EfiConventionalMemory, i * page, 1});
    set_map(ranges);
    std::vector<uint8_t> block = extra_block(140);
    ASSERT_TRUE(convert_map_to_e820(&record, reinterpret_cast<boot::setup_data*>(block.data()),
                                    block.size()));
    EXPECT_EQ(table(), (std::vector<entry>{{0, 140 * page, 1}}));
    EXPECT_EQ(record.hdr.setup_data, 0u);
    EXPECT_EQ(count(), 1u);
}

TEST_F(e820, entries_beyond_128_with_no_list_end_to_take_them_fail) {
    // The loader's record links above 4 GiB, or back to itself: the kind-1 record cannot be
    // appended, and entries 129 and 130 would be lost.
    for (uint64_t link : {0x100000000ull, 0ull}) {
        SCOPED_TRACE(link);
        boot::setup_data loader_record{link, 0x10, 0};
        // A link of 0 is replaced by a pointer back to the record itself, making a list that never
        // ends.
        if (link == 0) loader_record.next = reinterpret_cast<uintptr_t>(&loader_record);
        const uint64_t kept_link = loader_record.next;
        record.hdr.setup_data = reinterpret_cast<uintptr_t>(&loader_record);
        set_map(unmergeable(130));
        EXPECT_EQ(count(), 130u);
        std::vector<uint8_t> block = extra_block(130);
        // A walk that never ends on the circle fails here instead of hanging the test.
        ASSERT_TRUE(ends_within(10, [&] {
            convert_map_to_e820(&record, reinterpret_cast<boot::setup_data*>(block.data()),
                                block.size());
        }));
        EXPECT_FALSE(convert_map_to_e820(&record, reinterpret_cast<boot::setup_data*>(block.data()),
                                         block.size()));
        // A failed append must leave the loader's own link as it was.
        EXPECT_EQ(loader_record.next, kept_link);
        // 128 entries need no list.
        set_map(unmergeable(128));
        // With exactly 128 entries nothing needs to be appended, so the same broken list no longer
        // causes a failure.
        EXPECT_TRUE(convert_map_to_e820(&record, reinterpret_cast<boot::setup_data*>(block.data()),
                                        block.size()));
        EXPECT_EQ(record.e820_entries, 128);
    }
}

TEST_F(e820, entry_129_without_room_for_it_fails) {
    set_map(unmergeable(130));
    EXPECT_FALSE(convert_map_to_e820(&record, nullptr, 0));
    // A block sized for 129 descriptors holds one entry, but 130 unmergeable ranges need two
    // beyond 128.
    std::vector<uint8_t> small = extra_block(129);
    EXPECT_FALSE(convert_map_to_e820(&record, reinterpret_cast<boot::setup_data*>(small.data()),
                                     small.size()));
}

}  // namespace
