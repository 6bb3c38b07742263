// The hand-over test loader's own logic on the host: its options, the image checks and the
// record it builds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <boot/boot_params.h>

#include "handover_record.h"

namespace {

std::string text(const char* from, const char* to) {
    return from == nullptr ? "<none>" : std::string(from, to);
}

// Each row feeds one whole command line to parse_handover_options and checks every output. The
// image defaults to \bootimage.efi and the initrd stays null unless named. Words count as options
// only before "--" and only as whole words. Everything after the first "--", inner spacing kept,
// is the kernel command line.
TEST(parse_handover_options, reads_loader_words_up_to_the_kernel_command_line) {
    const struct {
        const char* name;
        const char* line;
        std::string image, initrd, cmdline;
        bool move, setup_data;
    } cases[] = {
        {"program name only", "handover.efi", "\\bootimage.efi", "<none>", "", false, false},
        {"all words", "handover.efi move setup_data image=\\x.efi initrd=\\i.img -- a b  c",
         "\\x.efi", "\\i.img", "a b  c", true, true},
        {"words after -- belong to the kernel", "h.efi -- move initrd=x", "\\bootimage.efi",
         "<none>", "move initrd=x", false, false},
        {"a word that only starts like an option", "h.efi moved -- x", "\\bootimage.efi", "<none>",
         "x", false, false},
        {"-- at the end", "h.efi move --", "\\bootimage.efi", "<none>", "", true, false},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE puts the row's name on any failure inside the loop.
        SCOPED_TRACE(c.name);
        // A fresh options object per row, so no field carries over from an earlier line.
        handover_options o;
        parse_handover_options(c.line, &o);
        EXPECT_EQ(text(o.image_name, o.image_name_end), c.image);
        EXPECT_EQ(text(o.initrd_name, o.initrd_name_end), c.initrd);
        EXPECT_EQ(std::string(o.cmdline), c.cmdline);
        EXPECT_EQ(o.move, c.move);
        EXPECT_EQ(o.setup_data, c.setup_data);
    }
}

// Builds a 0x6000-byte file holding only a setup header with the fields the checks read; each test
// then spoils one byte. With 7 setup sectors the protected-mode part starts at (7 + 1) * 512 =
// 4096, well inside the file.
std::vector<uint8_t> image_file(uint8_t setup_sects = 7) {
    std::vector<uint8_t> f(0x6000, 0);
    boot::setup_header h{};
    h.setup_sects = setup_sects;
    h.header = boot::header_magic;
    h.xloadflags = boot::XLF_EFI_HANDOVER_32;
    h.pref_address = 0x200000;
    h.init_size = 0x10000;
    h.handover_offset = 0x44;
    h.loadflags = boot::LOADED_HIGH;
    std::memcpy(f.data() + boot::header_image_offset, &h, sizeof h);
    return f;
}

TEST(check_handover_image, finds_the_part_and_refuses_what_it_cannot_start) {
    handover_layout layout{};
    std::vector<uint8_t> f = image_file();
    // A null result means the image passed, and the layout fields then come from the header.
    ASSERT_EQ(check_handover_image(f.data(), f.size(), &layout), nullptr);
    EXPECT_EQ(layout.part_offset, 8u * 512);
    EXPECT_EQ(layout.pref_address, 0x200000u);
    EXPECT_EQ(layout.init_size, 0x10000u);
    EXPECT_EQ(layout.handover_offset, 0x44u);
    f = image_file(0);
    ASSERT_EQ(check_handover_image(f.data(), f.size(), &layout), nullptr);
    EXPECT_EQ(layout.part_offset, 5u * 512);  // 0 setup sectors means 4

    // Each row spoils one byte of a good image, or passes a shorter size, and names the message
    // the check must return; the texts are compared exactly.
    const struct {
        const char* name;
        size_t offset;
        uint8_t value;
        size_t size;
        const char* problem;
    } bad[] = {
        {"short file", 0, 0, 0x800, "image too short"},
        {"no header magic", 0x202, 0, 0x6000, "no HdrS header"},
        {"no hand-over flag", 0x236, 0, 0x6000, "no 32-bit EFI hand-over"},
        {"part beyond the file", 0x1f1, 0xff, 0x6000, "protected-mode part missing"},
        {"init_size too small", 0x262, 0, 0x6000, "init_size below the part size"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> g = image_file();
        // One byte changes per row. setup_sects 0xff puts the part at (255 + 1) * 512 = 0x20000,
        // past the 0x6000-byte file. The init_size row clears the byte that holds the 1 of
        // 0x10000, which leaves 0. The short-file row writes 0 over a byte that is already 0 and
        // fails on its size of 0x800 alone.
        g[c.offset] = c.value;
        EXPECT_STREQ(check_handover_image(g.data(), c.size, &layout), c.problem);
    }
}

// Fills a record from the test image with the setup_data option on, then reads it back through the
// addresses the record holds.
TEST(fill_handover_record, copies_the_header_and_adds_what_a_loader_adds) {
    std::vector<uint8_t> f = image_file();
    std::vector<uint8_t> block(0x4000, 0);
    handover_options o;
    parse_handover_options("h.efi setup_data -- console=ttyS0 x", &o);
    // The arguments after the options are the part's load address, the initrd address and the
    // initrd size, which the record must carry in code32_start, ramdisk_image and ramdisk_size.
    fill_handover_record(block.data(), block.size(), f.data(), &o, 0x200000, 0x7000000, 1234);
    auto* r = reinterpret_cast<boot::boot_params*>(block.data());
    EXPECT_EQ(r->hdr.header, boot::header_magic);
    EXPECT_EQ(r->hdr.setup_sects, 7);
    // 0xff is the boot protocol's type_of_loader value for a loader with no assigned number.
    EXPECT_EQ(r->hdr.type_of_loader, 0xff);
    EXPECT_EQ(r->hdr.code32_start, 0x200000u);
    EXPECT_EQ(r->hdr.ramdisk_image, 0x7000000u);
    EXPECT_EQ(r->hdr.ramdisk_size, 1234u);
    // The command line is the text after "--", reached through cmd_line_ptr, so it must sit in
    // memory that is still live after the call.
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(r->hdr.cmd_line_ptr)),
                 "console=ttyS0 x");
    // With setup_data on, the record starts a chain of two nodes, types 0x100 then 0x101, and the
    // second ends the chain with next 0.
    auto* first = reinterpret_cast<boot::setup_data*>(static_cast<uintptr_t>(r->hdr.setup_data));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->type, 0x100u);
    auto* second = reinterpret_cast<boot::setup_data*>(static_cast<uintptr_t>(first->next));
    EXPECT_EQ(second->type, 0x101u);
    EXPECT_EQ(second->next, 0u);
    // Checks that the chain lies in the caller's block: the second node's first 32 bytes end no
    // later than the block's end.
    EXPECT_LE(reinterpret_cast<uint8_t*>(second) + 32, block.data() + block.size());
}

}  // namespace
