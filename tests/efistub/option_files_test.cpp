// "efi=" options and the files that an option word names, loaded into one block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "option_files.h"
#include "fake_firmware.h"

namespace {

// A blank ends the option list: "efi=foo nochunk" keeps the limit while "efi=foo bar,nochunk"
// lifts it, so a comma before the word counts and a blank does not. The match is by prefix, so
// "nochunkx" lifts the limit and "nochun" does not.
TEST(scan_efi_options, nochunk_lifts_the_read_limit_only_as_a_list_item_after_efi) {
    struct {
        const char* cmdline;
        bool lifted;
    } const cases[] = {
        {"efi=nochunk", true},
        {"efi=foo,nochunk", true},
        {"efi=nochunkx", true},
        {"efi=foo bar,nochunk", true},
        {"quiet efi=,,nochunk root=/dev/sda", true},
        {"efi=foo nochunk", false},
        {"efi=", false},
        {"nochunk", false},
        {"efi=foo,", false},
        {"efi=nochun", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmdline);
        // chunk_limit is a global that a lifting case leaves at 0xffffffff, so each case starts
        // again from the default.
        chunk_limit = 0x100000;
        EXPECT_EQ(scan_efi_options(c.cmdline), EFI_SUCCESS);
        EXPECT_EQ(chunk_limit, c.lifted ? 0xffffffffu : 0x100000u);
    }
    // Restores the default so tests that run later in the same process read the usual limit.
    chunk_limit = 0x100000;
}

// Leading '/' and '\' are skipped, each later '/' becomes '\', and copying stops at a blank, a
// newline or the end. Bytes that are not valid UTF-8 become U+FFFD one by one, as the overlong and
// surrogate cases show. A four-byte character becomes a surrogate pair.
TEST(convert_option_file_name, copies_one_name_with_backslashes) {
    struct {
        const char* text;
        std::u16string name;
        size_t stop;  // offset where copying stopped
    } const cases[] = {
        {"/boot/a.img rest", u"boot\\a.img", 11},
        {"\\/\\b.img", u"b.img", 8},
        {"a\\b/c\nx", u"a\\b\\c", 5},
        {"", u"", 0},
        {" x", u"", 0},
        {"caf\xc3\xa9.img", u"caf\u00e9.img", 9},
        {"\xf0\x9f\x98\x80", u"\U0001F600", 4},
        {"a\xff"
         "b",
         u"a\ufffdb", 3},
        {"\xc3 x", u"\ufffd", 1},                    // a lead byte cut short by a blank
        {"\xe0\x80\x80", u"\ufffd\ufffd\ufffd", 3},  // overlong form
        {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd", 3},  // an encoded surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The buffer is exactly option_name_units long, and the name must come back ending in a 0
        // unit for the u16string comparison.
        efi_char16 name[option_name_units];
        const char* end = convert_option_file_name(c.text, name);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), c.name);
        // The returned offset counts the skipped separators too, so "\\/\\b.img" gives 8 for a
        // five-unit name.
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.stop);
    }
}

// A 300-byte name fills 255 units plus the 0 unit, and the guard one past the buffer must stay
// untouched.
TEST(convert_option_file_name, cuts_a_long_name_at_255_units) {
    std::string text(300, 'n');
    efi_char16 name[option_name_units + 1];
    name[option_name_units] = 0x7777;  // guard past the buffer
    const char* end = convert_option_file_name(text.c_str(), name);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), std::u16string(255, u'n'));
    // Copying stopped mid-word, so the returned position points at the remaining 45 bytes rather
    // than at a blank.
    EXPECT_EQ(end - text.c_str(), 255);
    EXPECT_EQ(name[option_name_units], 0x7777);

    // A four-byte character that would need units 255 and 256 stops the name before it.
    std::string wide(254, 'w');
    // 254 units plus a surrogate pair would make 256, leaving no unit for the terminating 0. The
    // character is dropped, and the position stays on its first byte.
    wide += "\xf0\x9f\x98\x80";
    end = convert_option_file_name(wide.c_str(), name);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), std::u16string(254, u'w'));
    EXPECT_EQ(end - wide.c_str(), 254);
}

// ---------------------------------------------------------------------------------------------

// A load that failed or found nothing to load: no block handed out, and every page, pool block
// and file of the firmware given back.
void expect_nothing_held_after(const fake::firmware& fw, uint32_t address, uint32_t size) {
    // After a failure or an empty load, both outputs are set to 0 rather than left at the sentinel
    // values.
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(fw.pages.empty());
    EXPECT_TRUE(fw.pool.empty());
    EXPECT_EQ(fw.open_files(), 0u);
    // gtest builds this message only when the check fails, so front() is read only when the list
    // is not empty.
    EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();
}

// Each test gets its own fake firmware. load() passes the option word "initrd=" and, unless told
// otherwise, a ceiling of 0x7fffffff.
class option_files : public ::testing::Test {
protected:
    void SetUp() override {
        // bind_efi_context points the code under test at this fake, and it has to happen before
        // any load.
        chunk_limit = 0x100000;
        ASSERT_TRUE(bind_efi_context(&fw.context));
    }
    // Restores the shared limit even when a test fails partway.
    void TearDown() override { chunk_limit = 0x100000; }

    efi_status load(const char* cmdline, uint32_t ceiling = 0x7fffffff) {
        return load_option_files(&fw.loaded_image, cmdline, "initrd=", ceiling, &address, &size);
    }
    // The output is a 32-bit physical address, which in these tests is also where the test process
    // can read the bytes.
    const uint8_t* block() const {
        return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
    }
    void expect_nothing_held() { expect_nothing_held_after(fw, address, size); }

    fake::firmware fw;
    // Sentinel values let a test tell an output left untouched (a refused call) from one cleared
    // to 0 (nothing loaded).
    uint32_t address = 0xdead;
    uint32_t size = 0xbeef;
};

// The two files total 5000 + 123 = 5123 bytes, which takes two 4096-byte pages (0x2000 bytes),
// placed so the block ends at the top of the arena.
TEST_F(option_files, loads_the_named_files_back_to_back_in_command_line_order) {
    std::vector<uint8_t> a(5000), b(123);
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x80 + i);
    fw.files[u"boot\\a.img"].bytes = a;
    fw.files[u"b.img"].bytes = b;
    // "/boot/a.img" is opened as "boot\\a.img" and "\\b.img" as "b.img"; the words between the
    // names are ignored.
    ASSERT_EQ(load("root=/dev/ram0 initrd=/boot/a.img quiet initrd=\\b.img"), EFI_SUCCESS);
    EXPECT_EQ(fw.opened_names, (std::vector<std::u16string>{u"boot\\a.img", u"b.img"}));
    EXPECT_EQ(size, 5123u);
    ASSERT_NE(address, 0u);
    EXPECT_EQ(address % 4096, 0u);
    EXPECT_EQ(std::memcmp(block(), a.data(), a.size()), 0);
    EXPECT_EQ(std::memcmp(block() + a.size(), b.data(), b.size()), 0);
    // Highest fit below the ceiling: the end of the arena.
    EXPECT_EQ(address, fw.arena_base + fw.arena_size - 0x2000);
    // The block's two pages are the only thing still taken; the block now belongs to the caller.
    EXPECT_EQ(fw.pages, (std::map<uint64_t, uint64_t>{{address, 2}}));
    // Any pool memory used while loading, such as the handle list, was given back.
    EXPECT_TRUE(fw.pool.empty());
    EXPECT_EQ(fw.open_files(), 0u);
    EXPECT_TRUE(fw.console().empty());
    EXPECT_TRUE(fw.errors.empty());
}

// 6144 bytes need two pages. The end may reach arena_base + 0x10123, so the start is 0x10123 -
// 0x2000 = 0xe123, rounded down to the page at 0xe000.
TEST_F(option_files, the_block_ends_at_or_below_the_ceiling) {
    fw.files[u"x"].bytes.assign(6144, 1);
    const uint32_t ceiling = fw.arena_base + 0x10000 + 0x123;
    ASSERT_EQ(load("initrd=x", ceiling), EFI_SUCCESS);
    EXPECT_EQ(address, fw.arena_base + 0xe000);
    EXPECT_LE(uint64_t{address} + size, uint64_t{ceiling});
}

TEST_F(option_files, nothing_named_means_success_with_nothing_opened_or_taken) {
    for (const char* cmdline : {"", "quiet root=/dev/sda", "initrd", "initrd:x"}) {
        SCOPED_TRACE(cmdline);
        // Set to 1 so the check for 0 shows the outputs were written.
        address = size = 1;
        EXPECT_EQ(load(cmdline), EFI_SUCCESS);
        expect_nothing_held();
        // With no name found, not even the volume is looked up.
        EXPECT_TRUE(fw.call_log.empty());
    }
    // A null command line is handled like an empty one.
    address = size = 1;
    EXPECT_EQ(load_option_files(&fw.loaded_image, nullptr, "initrd=", 0x7fffffff, &address, &size),
              EFI_SUCCESS);
    expect_nothing_held();
}

// Each null out pointer is refused before any firmware call, and the other output keeps its
// sentinel.
TEST_F(option_files, a_null_out_pointer_is_refused_and_changes_nothing) {
    fw.files[u"x"].bytes.assign(10, 1);
    EXPECT_EQ(
        load_option_files(&fw.loaded_image, "initrd=x", "initrd=", 0x7fffffff, nullptr, &size),
        EFI_INVALID_PARAMETER);
    EXPECT_EQ(size, 0xbeefu);
    EXPECT_EQ(
        load_option_files(&fw.loaded_image, "initrd=x", "initrd=", 0x7fffffff, &address, nullptr),
        EFI_INVALID_PARAMETER);
    EXPECT_EQ(address, 0xdeadu);
    EXPECT_TRUE(fw.call_log.empty());
}

// The word is searched for anywhere in the line, not only at the start of a word.
TEST_F(option_files, the_word_inside_a_longer_word_counts) {
    fw.files[u"x"].bytes.assign(10, 9);
    ASSERT_EQ(load("noinitrd=x"), EFI_SUCCESS);
    EXPECT_EQ(fw.opened_names, std::vector<std::u16string>{u"x"});
    EXPECT_EQ(size, 10u);
}

// Both files are opened and closed, but a zero total claims no pages and reports address and size
// 0.
TEST_F(option_files, empty_files_load_nothing_and_close_everything) {
    fw.files[u"e1"].bytes.clear();
    fw.files[u"e2"].bytes.clear();
    ASSERT_EQ(load("initrd=e1 initrd=e2"), EFI_SUCCESS);
    EXPECT_EQ(fw.count("Open"), 2u);
    EXPECT_EQ(fw.count("AllocatePages"), 0u);
    expect_nothing_held();
}

// 0x300001 bytes at a 0x100000 limit give three full reads and a last read of 1 byte; with nochunk
// the whole file goes in one read.
TEST(option_file_reads, come_in_chunks_of_the_limit_unless_nochunk) {
    struct {
        const char* cmdline;
        std::vector<uint32_t> reads;
    } const cases[] = {
        {"initrd=big", {0x100000, 0x100000, 0x100000, 1}},
        {"efi=nochunk initrd=big", {0x300001}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmdline);
        // Uses its own firmware rather than the fixture, so each case starts with no files and an
        // empty read log.
        fake::firmware local;
        ASSERT_TRUE(bind_efi_context(&local.context));
        std::vector<uint8_t> data(0x300001);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ (i >> 12));
        local.files[u"big"].bytes = data;
        // Reset before scanning so the nochunk case lifts the limit from the default and the other
        // case keeps it.
        chunk_limit = 0x100000;
        scan_efi_options(c.cmdline);
        uint32_t at = 0, n = 0;
        ASSERT_EQ(load_option_files(&local.loaded_image, c.cmdline, "initrd=", 0x7fffffff, &at, &n),
                  EFI_SUCCESS);
        EXPECT_EQ(local.read_requests, c.reads);
        ASSERT_EQ(n, data.size());
        EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(static_cast<uintptr_t>(at)),
                              data.data(), data.size()),
                  0);
        EXPECT_TRUE(local.errors.empty());
    }
    // Leaves the global at its default for later tests.
    chunk_limit = 0x100000;
}

TEST_F(option_files, a_long_name_is_cut_and_the_next_search_starts_inside_it) {
    // The first name runs on past unit 255 and holds the word again there: counting sees two
    // names (the first one, then "b"), opening meets the inner word before "b".
    const std::string cut(255, 'a');
    // The name is cut after 255 'a's, so the next search starts at "ainitrd=c" and finds "c".
    // Counting saw only two names, so "b" is never opened.
    const std::string cmdline = "initrd=" + cut + "ainitrd=c initrd=b";
    fw.files[std::u16string(cut.begin(), cut.end())].bytes.assign(3, 1);
    fw.files[u"c"].bytes.assign(4, 2);
    fw.files[u"b"].bytes.assign(5, 3);
    ASSERT_EQ(load(cmdline.c_str()), EFI_SUCCESS);
    EXPECT_EQ(fw.opened_names,
              (std::vector<std::u16string>{std::u16string(cut.begin(), cut.end()), u"c"}));
    // 3 bytes from the cut name plus 4 from "c"; the 5 bytes of "b" are not loaded.
    EXPECT_EQ(size, 7u);
}

// An empty name is still opened; the failed open ends the load with EFI_NOT_FOUND and prints the
// empty name.
TEST_F(option_files, the_word_at_the_very_end_opens_an_empty_name) {
    EXPECT_EQ(load("quiet initrd="), EFI_NOT_FOUND);
    EXPECT_EQ(fw.opened_names, std::vector<std::u16string>{u""});
    EXPECT_EQ(fw.console(), "Failed to open file: \r\n");
    expect_nothing_held();
}

TEST_F(option_files, a_utf8_name_is_opened_by_its_utf16_form) {
    fw.files[u"d\u00e9j\u00e0\\\U0001F600.img"].bytes.assign(8, 4);
    // The '/' becomes '\', and each UTF-8 sequence becomes its UTF-16 form, the emoji as a
    // surrogate pair.
    ASSERT_EQ(load("initrd=d\xc3\xa9j\xc3\xa0/\xf0\x9f\x98\x80.img"), EFI_SUCCESS);
    EXPECT_EQ(size, 8u);
}

TEST(option_file_failures, give_back_what_was_taken_and_leave_both_outputs_zero) {
    // Size in bytes of the pool request for the handle list of two files; the first case refuses
    // exactly that request.
    constexpr uint32_t list_of_two = 24;
    struct {
        const char* name;
        const char* service;  // nullptr: none fails by count
        unsigned nth;
        efi_status status;
        uint32_t refused_pool_bytes;
        bool second_reads_nothing;
        bool low_ceiling;  // below the arena's first page end: no block fits
        const char* cmdline;
        efi_status result;
        const char* console;
    } const cases[] = {
        {"no pool for the list", nullptr, 0, EFI_OUT_OF_RESOURCES, list_of_two, false, false,
         "initrd=a initrd=b", EFI_OUT_OF_RESOURCES,
         "EFI stub: ERROR: Failed to alloc mem for file handle list\r\n"},
        {"volume not there", "HandleProtocol", 1, EFI_UNSUPPORTED, 0, false, false,
         "initrd=a initrd=b", EFI_UNSUPPORTED, "Failed to handle fs_proto\r\n"},
        {"second file missing", nullptr, 0, 0, 0, false, false, "initrd=a initrd=gone",
         EFI_NOT_FOUND, "Failed to open file: gone\r\n"},
        {"second file cannot be sized", "GetInfo", 3, EFI_DEVICE_ERROR, 0, false, false,
         "initrd=a initrd=b", EFI_DEVICE_ERROR, "Failed to get file info size\r\n"},
        {"no room below the ceiling", nullptr, 0, 0, 0, false, true, "initrd=a initrd=b",
         EFI_NOT_FOUND, "EFI stub: ERROR: Failed to alloc highmem for files\r\n"},
        {"first read fails", "Read", 1, EFI_DEVICE_ERROR, 0, false, false, "initrd=a initrd=b",
         EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to read file\r\n"},
        {"second file read fails", "Read", 2, EFI_DEVICE_ERROR, 0, false, false,
         "initrd=a initrd=b", EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to read file\r\n"},
        {"a read delivers nothing", nullptr, 0, 0, 0, true, false, "initrd=a initrd=b",
         EFI_END_OF_FILE, "EFI stub: ERROR: Failed to read file\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::firmware fw;
        ASSERT_TRUE(bind_efi_context(&fw.context));
        // The two 3000-byte files need two pages together, so the low ceiling at arena_base +
        // 0x1000, one page up, leaves no place for the block.
        fw.files[u"a"].bytes.assign(3000, 1);
        fw.files[u"b"].bytes.assign(3000, 2);
        // Only the second file can be told to deliver zero bytes, which ends the load with
        // EFI_END_OF_FILE.
        fw.files[u"b"].reads_nothing = c.second_reads_nothing;
        if (c.service != nullptr) {
            // Every call from the n-th on fails, so a placement that tries again still fails.
            for (unsigned n = c.nth; n < c.nth + 64; ++n) fw.fail(c.service, n, c.status);
        }
        if (c.refused_pool_bytes != 0) fw.fail_pool_of_size(c.refused_pool_bytes, c.status);
        const uint32_t ceiling = c.low_ceiling ? fw.arena_base + 0x1000 : 0x7fffffff;
        // Sentinels, so the check for 0 shows each failure cleared both outputs.
        uint32_t address = 0xdead, size = 0xbeef;
        EXPECT_EQ(
            load_option_files(&fw.loaded_image, c.cmdline, "initrd=", ceiling, &address, &size),
            c.result);
        EXPECT_EQ(fw.console(), c.console);
        // Whatever step failed, every page, pool block and open file taken before it must be given
        // back.
        expect_nothing_held_after(fw, address, size);
    }
}

TEST_F(option_files, a_read_that_reports_more_than_it_was_asked_for_fails_and_reads_no_further) {
    // Taken at its word, the count would move the cursor past the block and the remaining count
    // below zero, and the reads would go on across memory.
    fw.files[u"a"].bytes.assign(0x3000, 1);
    // The fake's read reports 0x100 bytes more than it was asked for.
    fw.files[u"a"].overstates = 0x100;
    EXPECT_EQ(load("initrd=a"), EFI_DEVICE_ERROR);
    // 0x3000 is below the chunk limit, so one request covers the file, and no second read follows
    // the bad count.
    EXPECT_EQ(fw.read_requests, std::vector<uint32_t>{0x3000});
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to read file\r\n");
    expect_nothing_held();
}

// 0xfffffff8 + 0x10 is 0x100000008, one past 32 bits. ~0 + 0x10 wraps in 64 bits to 0xf, and 2^63
// + 2^63 wraps to 0, so a check on the 64-bit sum alone would pass the last two cases.
TEST(option_file_failures, a_total_beyond_32_bits_is_refused_before_any_block_is_claimed) {
    // FileSize values the firmware reports for a and b.
    const struct {
        const char* name;
        uint64_t a, b;
    } cases[] = {
        {"sizes adding up to 4 GiB", 0xfffffff8ull, 0x10ull},
        {"sizes whose 64-bit sum wraps to a small total", ~0ull, 0x10ull},
        {"sizes whose 64-bit sum wraps to zero", 1ull << 63, 1ull << 63},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::firmware fw;
        ASSERT_TRUE(bind_efi_context(&fw.context));
        fw.files[u"a"].bytes.assign(16, 1);
        fw.files[u"b"].bytes.assign(16, 2);
        // GetInfo reports these sizes while each file really holds only 16 bytes.
        fw.info_size_override[u"a"] = c.a;
        fw.info_size_override[u"b"] = c.b;
        uint32_t address = 0xdead, size = 0xbeef;
        // The highest ceiling, so no limit on placement can be what refuses these sizes.
        EXPECT_EQ(load_option_files(&fw.loaded_image, "initrd=a initrd=b", "initrd=", 0xffffffff,
                                    &address, &size),
                  EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to alloc highmem for files\r\n");
        EXPECT_EQ(address, 0u);
        EXPECT_EQ(size, 0u);
        // Refused from the sizes alone: no pages are taken and nothing is read, yet the message is
        // the same as for a failed placement.
        EXPECT_EQ(fw.count("AllocatePages"), 0u);
        EXPECT_EQ(fw.count("Read"), 0u);
        EXPECT_EQ(fw.open_files(), 0u);
        EXPECT_TRUE(fw.pool.empty());
    }
}

}  // namespace
