// The boot-parameter record built from firmware, and the load options as its command line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "boot_record.h"
#include "option_files.h"
#include "fake_firmware.h"

namespace {

// Turns a 32-bit physical address from the record back into a pointer and reads up to the first
// zero byte, so it only works for addresses the fake firmware handed out inside this process.
std::string bytes_at(uint32_t address) {
    return std::string(reinterpret_cast<const char*>(static_cast<uintptr_t>(address)));
}

// Every block the stub took is a live page block; nothing else is held.
void expect_only_pages(const fake::firmware& fw, const std::map<uint64_t, uint64_t>& pages) {
    // The map is keyed by block start with the page count as value, so a leaked, missing or
    // wrongly sized page block fails the comparison, and pool memory or open files left behind
    // fail the next two checks.
    EXPECT_EQ(fw.pages, pages);
    EXPECT_TRUE(fw.pool.empty());
    EXPECT_EQ(fw.open_files(), 0u);
    EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();
}

// block_size is the size the conversion reserves, and the cases show it is worked out per counted
// unit, not from the output: one byte below 0x80, two below 0x800, three for any other unit
// including each surrogate half, plus one for the zero. A surrogate pair therefore reserves 3 + 3
// + 1 = 7 bytes while writing only 4, and "hello\nmore" reserves 5 + 1 = 6 because the units stop
// at the line feed.
TEST(load_options_to_utf8, converts_the_counted_units_into_a_block_of_the_reserved_size) {
    struct {
        const char* name;
        std::u16string units;
        int64_t size_bytes;  // -1: the units' length
        bool absent;
        std::string text;
        uint32_t block_size;
    } const cases[] = {
        {"absent", u"", 0, true, "", 1},
        {"size 0", u"abc", 0, false, "", 1},
        {"size 1", u"abc", 1, false, "", 1},
        {"starts with a line feed", u"\nroot=/dev/sda", -1, false, "", 1},
        {"word, line feed, more", u"hello\nmore", -1, false, "hello", 6},
        {"ends at a 0 unit", std::u16string(u"ab\0cd", 5), -1, false, "ab", 3},
        {"size cuts the text", u"abcdef", 6, false, "abc", 4},
        {"odd size rounds down", u"abcdef", 7, false, "abc", 4},
        {"carriage return passes", u"a\rb", -1, false, "a\rb", 4},
        {"two-byte form", u"\u00e9", -1, false, "\xc3\xa9", 3},
        {"two-byte limit", u"\u07ff", -1, false, "\xdf\xbf", 3},
        {"three-byte start", u"\u0800", -1, false, "\xe0\xa0\x80", 4},
        {"three-byte limit", u"\uffff", -1, false, "\xef\xbf\xbf", 4},
        {"surrogate pair", u"\U0001F600", -1, false, "\xf0\x9f\x98\x80", 7},
        {"highest pair", u"\U0010FFFF", -1, false, "\xf4\x8f\xbf\xbf", 7},
        {"lone low surrogate", std::u16string(1, char16_t(0xdc00)), -1, false, "\xef\xbf\xbd", 4},
        {"high surrogate as the last counted unit", std::u16string({char16_t(0xd83d), 0xde00}), 2,
         false, "\xef\xbf\xbd", 4},
        {"high surrogate then a letter", std::u16string({char16_t(0xd83d), u'A'}), -1, false,
         "\xef\xbf\xbd"
         "A",
         5},
        {"two high surrogates then a low one", std::u16string({char16_t(0xd83d), 0xd83d, 0xde00}),
         -1, false, "\xef\xbf\xbd\xf0\x9f\x98\x80", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own firmware and rebinds the context, so pages taken by one case
        // never show up in the next case's page map.
        fake::firmware fw;
        ASSERT_TRUE(bind_efi_context(&fw.context));
        fw.set_load_options(c.units, c.size_bytes);
        // The options are set first and the pointer cleared afterwards, so an absent command line
        // still has a nonzero size and must be recognised by the null pointer alone.
        if (c.absent) fw.loaded_image.LoadOptions = nullptr;
        uint32_t size = 0;
        char* text = load_options_to_utf8(&fw.loaded_image, &size);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), c.text);
        EXPECT_EQ(size, c.block_size);
        // Even an empty result is a real one-page block, which the caller owns and must free.
        expect_only_pages(fw, {{fake::addr(text), 1}});
        EXPECT_TRUE(fw.console().empty());
    }
}

TEST(load_options_to_utf8, no_memory_gives_no_command_line_and_no_message) {
    fake::firmware fw;
    ASSERT_TRUE(bind_efi_context(&fw.context));
    fw.set_load_options(u"quiet");
    // Refusing the first AllocatePages call makes the very first allocation fail, so nothing is
    // held when the function returns.
    fw.fail("AllocatePages", 1, EFI_OUT_OF_RESOURCES);
    // 77 is a sentinel: on failure the output size must be left untouched, not zeroed.
    uint32_t size = 77;
    EXPECT_EQ(load_options_to_utf8(&fw.loaded_image, &size), nullptr);
    EXPECT_EQ(size, 77u);
    expect_only_pages(fw, {});
    EXPECT_TRUE(fw.console().empty());
}

TEST(load_options_to_utf8, a_long_command_line_spans_pages_and_keeps_every_unit) {
    fake::firmware fw;
    ASSERT_TRUE(bind_efi_context(&fw.context));
    std::u16string units;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        units += u"\u00e9x";
        expected += "\xc3\xa9x";
    }
    fw.set_load_options(units);
    uint32_t size = 0;
    char* text = load_options_to_utf8(&fw.loaded_image, &size);
    ASSERT_NE(text, nullptr);
    // 3000 repeats of a two-byte character plus "x" give 3000 × (2 + 1) = 9000 bytes, and 9001
    // with the zero, which is more than two 4096-byte pages, hence the three-page block below.
    EXPECT_EQ(size, 9001u);
    EXPECT_EQ(std::string(text), expected);
    expect_only_pages(fw, {{fake::addr(text), 3}});
}

// ---------------------------------------------------------------------------------------------

class boot_record : public ::testing::Test {
protected:
    // chunk_limit is set to 1 MiB before each test; the nochunk test reads a 0x180000-byte file,
    // so its single full-size read request shows the limit was bypassed.
    void SetUp() override { chunk_limit = 0x100000; }

    boot::setup_header& image_header() {
        // Gives a writable view of the setup header inside the fake kernel image, so a test can
        // change the flags or the ceiling before build_boot_record copies them.
        return *reinterpret_cast<boot::setup_header*>(fw.image.data() + boot::header_image_offset);
    }

    fake::firmware fw;
};

TEST_F(boot_record, holds_the_header_copy_the_fixed_fields_and_the_command_line) {
    fw.set_load_options(u"console=ttyS0 quiet");
    boot::boot_params* record = build_boot_record(&fw.context);
    ASSERT_NE(record, nullptr);
    const uint32_t at = fake::addr(record);
    // The record must start on a page boundary; it is four pages (16 KiB) long, as the page map
    // check below shows.
    EXPECT_EQ(at % 4096, 0u);

    const boot::setup_header& h = record->hdr;
    EXPECT_EQ(h.setup_sects, 0);
    EXPECT_EQ(h.syssize, 0u);
    EXPECT_EQ(h.ram_size, 0);
    EXPECT_EQ(h.root_dev, 0);
    EXPECT_EQ(h.root_flags, 1);
    EXPECT_EQ(h.vid_mode, 0xffff);
    EXPECT_EQ(h.boot_flag, 0xaa55);
    EXPECT_EQ(h.type_of_loader, 0x21);
    EXPECT_EQ(h.initrd_addr_max, 0x7fffffffu);
    EXPECT_EQ(h.ramdisk_image, 0u);
    EXPECT_EQ(h.ramdisk_size, 0u);
    EXPECT_EQ(record->ext_ramdisk_image, 0u);
    EXPECT_EQ(record->ext_ramdisk_size, 0u);
    EXPECT_EQ(bytes_at(h.cmd_line_ptr), "console=ttyS0 quiet");

    // Image bytes 0x200-0x3ff at the same offsets, except the fields written above.
    const auto* r = reinterpret_cast<const uint8_t*>(record);
    // These are the header bytes copied from the image. 0x210, 0x218-0x21f and 0x228-0x22b are the
    // loader type, the ramdisk image and size, and the command-line pointer, which the build
    // overwrites, so only they may differ from the image.
    for (uint32_t off = 0x200; off < 0x400; ++off) {
        const bool written =
            off == 0x210 || (off >= 0x218 && off < 0x220) || (off >= 0x228 && off < 0x22c);
        if (!written) EXPECT_EQ(r[off], fw.image[off]) << std::hex << off;
    }
    // Everything else of the 16 KiB block is zero.
    for (uint32_t off = 0; off < 0x4000; ++off) {
        // The header range 0x1f1-0x3ff is checked field by field above. The loop stops at the
        // first nonzero byte, so it reports one failure instead of thousands.
        if (off >= 0x1f1 && off < 0x400) continue;
        if (r[off] != 0) {
            ADD_FAILURE() << "byte " << std::hex << off << " is " << int(r[off]);
            break;
        }
    }
    expect_only_pages(fw, {{at, 4}, {uint64_t{h.cmd_line_ptr}, 1}});
    EXPECT_TRUE(fw.console().empty());
}

TEST_F(boot_record, stale_record_memory_is_zeroed_and_the_cmdline_sits_above_the_record) {
    // Filling the first 0x8000 bytes of the arena with 0x5a makes any byte the build forgets to
    // clear show up as nonzero.
    std::memset(fw.arena, 0x5a, 0x8000);
    fw.set_load_options(u"x");
    boot::boot_params* record = build_boot_record(&fw.context);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(fake::addr(record), fw.arena_base);  // first fit in map order
    EXPECT_EQ(record->apm_bios_info[0], 0);
    EXPECT_EQ(record->sys_desc_table[15], 0);
    EXPECT_EQ(record->e820_entries, 0);
    // The four-page record takes the arena base, so the next first fit for the command line is
    // directly after it, at base + 0x4000.
    EXPECT_EQ(record->hdr.cmd_line_ptr, fw.arena_base + 0x4000);
}

TEST_F(boot_record, loads_the_initrd_files_named_by_the_load_options) {
    // The option names "/dir/b.img", but the file is stored as "dir\\b.img", so the loader must
    // drop the leading slash and turn slashes into backslashes. The "root=" option in between must
    // be skipped.
    fw.files[u"a.img"].bytes.assign(5000, 0x11);
    fw.files[u"dir\\b.img"].bytes.assign(300, 0x22);
    fw.set_load_options(u"initrd=a.img root=/dev/ram0 initrd=/dir/b.img");
    boot::boot_params* record = build_boot_record(&fw.context);
    ASSERT_NE(record, nullptr);
    const boot::setup_header& h = record->hdr;
    // The files are placed back to back in option order: 5000 + 300 = 5300 bytes, which is two
    // pages.
    EXPECT_EQ(h.ramdisk_size, 5300u);
    ASSERT_NE(h.ramdisk_image, 0u);
    EXPECT_LE(uint64_t{h.ramdisk_image} + 5300, uint64_t{0x7fffffff});
    const auto* disk = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(h.ramdisk_image));
    EXPECT_EQ(disk[0], 0x11);
    EXPECT_EQ(disk[4999], 0x11);
    EXPECT_EQ(disk[5000], 0x22);
    EXPECT_EQ(disk[5299], 0x22);
    EXPECT_EQ(record->ext_ramdisk_image, 0u);
    EXPECT_EQ(record->ext_ramdisk_size, 0u);
    expect_only_pages(
        fw,
        {{fake::addr(record), 4}, {uint64_t{h.cmd_line_ptr}, 1}, {uint64_t{h.ramdisk_image}, 2}});
}

TEST(boot_record_failures, give_back_everything_and_print_what_the_step_says) {
    // Refusing only pool requests of exactly this size hits the handle list and lets every other
    // pool allocation through.
    constexpr uint32_t list_of_one = 12;  // the handle list for one option file
    struct {
        const char* name;
        const char* service;  // its first call fails
        uint32_t refused_pool_bytes;
        const char16_t* options;
        const char* console;
    } const cases[] = {
        {"loaded image not found", "HandleProtocol", 0, u"quiet",
         "Failed to get handle for LOADED_IMAGE_PROTOCOL\r\n"},
        {"no low memory for the record", "AllocatePages", 0, u"quiet",
         "Failed to alloc lowmem for boot params\r\n"},
        {"initrd missing, no retry without the flag", nullptr, 0, u"initrd=gone.img",
         "Failed to open file: gone.img\r\n"},
        {"initrd list cannot be allocated", nullptr, list_of_one, u"initrd=gone.img",
         "EFI stub: ERROR: Failed to alloc mem for file handle list\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds the record with its own fresh firmware, so each expected console text
        // is the whole output of one failed build.
        fake::firmware local;
        local.set_load_options(c.options);
        if (c.service != nullptr) local.fail(c.service, 1, EFI_OUT_OF_RESOURCES);
        if (c.refused_pool_bytes != 0) {
            local.fail_pool_of_size(c.refused_pool_bytes, EFI_OUT_OF_RESOURCES);
        }
        EXPECT_EQ(build_boot_record(&local.context), nullptr);
        EXPECT_EQ(local.console(), c.console);
        // Whatever step fails, everything taken before it must have been freed by the time
        // build_boot_record returns null.
        expect_only_pages(local, {});
    }
}

TEST(boot_record_failures, no_memory_for_the_command_line_gives_the_record_block_back) {
    fake::firmware fw;
    fw.set_load_options(u"quiet");
    // The record takes the first AllocatePages; every later one is refused.
    for (unsigned n = 2; n < 40; ++n) fw.fail("AllocatePages", n, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(build_boot_record(&fw.context), nullptr);
    EXPECT_TRUE(fw.console().empty());
    // Exactly one FreePages call: the record block, given back when the command-line allocation
    // fails.
    EXPECT_EQ(fw.count("FreePages"), 1u);
    expect_only_pages(fw, {});
}

TEST_F(boot_record, a_wrong_signature_gives_no_record_and_makes_no_call) {
    // With a wrong signature the build must give up before calling the firmware at all, so the
    // call log stays empty.
    fw.table.Hdr.Signature = 0;
    EXPECT_EQ(build_boot_record(&fw.context), nullptr);
    EXPECT_TRUE(fw.call_log.empty());
}

TEST_F(boot_record, with_the_above_4g_flag_a_failed_load_is_retried_without_the_ceiling) {
    image_header().xloadflags |= boot::XLF_CAN_BE_LOADED_ABOVE_4G;
    // A ceiling only 0x10000 bytes above the arena base cannot hold the 0x20000-byte file, so the
    // first attempt fails on memory, not on the file.
    image_header().initrd_addr_max = fw.arena_base + 0x10000;  // too low for the file
    fw.files[u"big.img"].bytes.assign(0x20000, 0x33);
    fw.set_load_options(u"initrd=big.img");
    boot::boot_params* record = build_boot_record(&fw.context);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(fw.console(),
              "EFI stub: ERROR: Failed to alloc highmem for files\r\n"
              "Trying to load files to higher address\r\n");
    EXPECT_EQ(record->hdr.ramdisk_size, 0x20000u);
    // The highest fit with no ceiling: the top of the arena.
    EXPECT_EQ(record->hdr.ramdisk_image, fw.arena_base + fw.arena_size - 0x20000);
    // The file is opened once for each attempt, which shows that the retry reloads it from the
    // start.
    EXPECT_EQ(fw.count("Open"), 2u);
    expect_only_pages(fw, {{fake::addr(record), 4},
                           {uint64_t{record->hdr.cmd_line_ptr}, 1},
                           {uint64_t{record->hdr.ramdisk_image}, 0x20}});
}

TEST_F(boot_record, the_retry_failing_too_gives_back_everything) {
    image_header().xloadflags |= boot::XLF_CAN_BE_LOADED_ABOVE_4G;
    fw.set_load_options(u"initrd=gone.img");
    EXPECT_EQ(build_boot_record(&fw.context), nullptr);
    // The missing file is reported by both attempts, with the retry notice between them, and the
    // second failure is final.
    EXPECT_EQ(fw.console(),
              "Failed to open file: gone.img\r\n"
              "Trying to load files to higher address\r\n"
              "Failed to open file: gone.img\r\n");
    expect_only_pages(fw, {});
}

TEST_F(boot_record, without_the_flag_a_ceiling_failure_is_final) {
    image_header().initrd_addr_max = fw.arena_base + 0x10000;
    fw.files[u"big.img"].bytes.assign(0x20000, 0x33);
    fw.set_load_options(u"initrd=big.img");
    EXPECT_EQ(build_boot_record(&fw.context), nullptr);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to alloc highmem for files\r\n");
    // Without the flag the single failed attempt ends the build, so the file is opened only once.
    EXPECT_EQ(fw.count("Open"), 1u);
    expect_only_pages(fw, {});
}

TEST_F(boot_record, efi_nochunk_in_the_load_options_reads_each_file_at_once) {
    fw.files[u"big.img"].bytes.assign(0x180000, 0x44);
    fw.set_load_options(u"efi=nochunk initrd=big.img");
    ASSERT_NE(build_boot_record(&fw.context), nullptr);
    EXPECT_EQ(fw.read_requests, std::vector<uint32_t>{0x180000});
}

}  // namespace
