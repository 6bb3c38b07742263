// The image joiner on small synthetic parts: computed layout, the emitted header, PE headers,
// .reloc block and CRC-32 trailer, and refusal of parts that do not fit together.
#include "case_name.h"
#include "crc32.h"
#include "elf_builder.h"
#include "part_elf.h"
#include "image_join.h"
#include "join_error.h"
#include "join_files.h"
#include "join_fixture.h"

#include <boot/boot_params.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

using elf32::get_le16;
using elf32::get_le32;
using namespace image_test;

// ---- layout --------------------------------------------------------------------------------

struct setup_size_case {
    uint32_t bin_length;    // real-mode bytes up to the end of the signature
    uint32_t setup_length;  // whole sectors with 32 bytes left for .reloc
};

class SetupSectors : public testing::TestWithParam<setup_size_case> {};

TEST_P(SetupSectors, LeaveRoomForRelocBlockInWholeSectors) {
    auto in = make_inputs();
    in.setup = make_setup(GetParam().bin_length);
    const auto l = image::compute_layout(in);
    EXPECT_EQ(l.setup_length, GetParam().setup_length);
    EXPECT_EQ(l.setup_sects, GetParam().setup_length / 512 - 1);
    EXPECT_EQ(l.reloc_offset, GetParam().setup_length - 32);
    EXPECT_EQ(l.pm_offset, GetParam().setup_length);
    // heap_end_ptr is taken from the end of the setup's zeroed area.
    EXPECT_EQ(l.heap_end_ptr, in.setup.zeroed_end);
}

// 0x3e0 plus the 32-byte block is exactly 0x400; 0x3e4 needs 0x404 and so one further sector,
// 0x600; 0x2f0 gives 0x310, rounded to 0x400; 0x33ec gives 0x340c, rounded to 0x3600.
INSTANTIATE_TEST_SUITE_P(Boundaries, SetupSectors,
                         testing::Values(setup_size_case{0x2f0, 0x400},
                                         setup_size_case{0x3e0, 0x400},  // exactly fits
                                         setup_size_case{0x3e4, 0x600},  // one dword too many
                                         setup_size_case{0x33ec, 0x3600}),
                         [](const auto& info) { return std::to_string(info.param.bin_length); });

struct init_size_case {
    const char* what;
    uint32_t kernel_span;
    uint32_t expected;  // 0: extract offset + zeroed end, rounded up to whole pages
};

class InitSize : public testing::TestWithParam<init_size_case> {};

// init_size must reach both the kernel span and the loader's need, rounded up to a 4096-byte page.
TEST_P(InitSize, CoversKernelSpanAndLoaderCopyRoundedToAlignment) {
    auto in = make_inputs(0x3000, GetParam().kernel_span);
    const auto l = image::compute_layout(in);
    const uint32_t loader_need = in.pm.extract_offset + in.pm.zeroed_end;
    const uint32_t expected =
        GetParam().expected ? GetParam().expected : align_up(loader_need, 0x1000);
    EXPECT_EQ(l.init_size, expected) << GetParam().what;
    EXPECT_GE(l.init_size, GetParam().kernel_span);
    EXPECT_GE(l.init_size, loader_need);
    EXPECT_EQ(l.init_size % 0x1000, 0u);
    // .bss is the memory that init_size reserves beyond the file.
    EXPECT_EQ(l.bss_size, l.init_size - l.file_size);
}

// With a span of 0x5000 the loader's need is larger; 0xb00000 is already a page multiple; 0xb00001
// rounds up to 0xb01000.
INSTANTIATE_TEST_SUITE_P(Spans, InitSize,
                         testing::Values(init_size_case{"loader copy dominates", 0x5000, 0},
                                         init_size_case{"kernel span exact", 0xb00000, 0xb00000},
                                         init_size_case{"kernel span rounded", 0xb00001, 0xb01000}),
                         [](const auto& info) { return case_name(info.index, info.param.what); });

// The protected-mode length comes from pm_file_end, the file ends with that part, and its last 4
// bytes are the CRC trailer.
TEST(Layout, ProtectedModeValuesComeFromItsSymbols) {
    auto in = make_inputs();
    const auto l = image::compute_layout(in);
    EXPECT_EQ(l.pm_length, in.pm.pm_file_end);
    EXPECT_EQ(l.syssize * 16, l.pm_length);
    EXPECT_EQ(l.file_size, l.pm_offset + l.pm_length);
    EXPECT_EQ(l.trailer_offset, l.file_size - 4);
    EXPECT_EQ(l.payload_offset, in.pm.payload_start);
    EXPECT_EQ(l.payload_length, in.pm.payload_end - in.pm.payload_start);
    EXPECT_EQ(l.handover_offset, 0x44u);
    // The PE entry point is pe_entry, offset 8 into the protected-mode part.
    EXPECT_EQ(l.entry_point, l.pm_offset + 8);
    EXPECT_EQ(l.pref_address, 0x200000u);
    EXPECT_EQ(l.kernel_alignment, 0x200000u);
    // kernel_version is stored 0x200 below the string's file offset.
    EXPECT_EQ(l.kernel_version, fixture_version_at - 0x200);
}

// ---- emitted file --------------------------------------------------------------------------

class Emitted : public testing::Test {
protected:
    // Each test gets a fresh emit of the default fixture, and hdr is the header copied from offset
    // 0x1f1 of the result.
    void SetUp() override {
        in = make_inputs();
        layout = image::compute_layout(in);
        file = image::emit_image(in, layout);
        std::memcpy(&hdr, file.data() + 0x1f1, sizeof hdr);
    }
    uint32_t u32(uint32_t at) const { return get_le32(file.data() + at); }
    uint16_t u16(uint32_t at) const { return get_le16(file.data() + at); }

    image::join_inputs in;
    image::image_layout layout;
    std::vector<uint8_t> file;
    boot::setup_header hdr;
};

TEST_F(Emitted, HeaderCarriesComputedValuesAndKeepsAssembledOnes) {
    ASSERT_EQ(file.size(), layout.file_size);
    EXPECT_EQ(hdr.setup_sects, layout.setup_sects);
    // syssize counts the 16-byte units after the setup part.
    EXPECT_EQ(hdr.syssize, (file.size() - layout.setup_length) / 16);
    EXPECT_EQ(hdr.kernel_version + 0x200u, fixture_version_at);
    EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + hdr.kernel_version + 0x200),
                 fixture_version);
    EXPECT_EQ(hdr.heap_end_ptr, in.setup.zeroed_end);
    EXPECT_EQ(hdr.payload_offset, in.pm.payload_start);
    EXPECT_EQ(hdr.payload_length, in.pm.payload_end - in.pm.payload_start);
    EXPECT_EQ(hdr.pref_address, 0x200000u);
    EXPECT_EQ(hdr.init_size, layout.init_size);
    EXPECT_EQ(hdr.handover_offset, 0x44u);
    // From the assembled header, untouched.
    EXPECT_EQ(hdr.boot_flag, 0xaa55);
    EXPECT_EQ(hdr.header, boot::header_magic);
    EXPECT_EQ(hdr.kernel_alignment, 0x200000u);
    EXPECT_EQ(file[0x200], 0xeb);
    // 0x202 + 0x66 = 0x268, the setup entry.
    EXPECT_EQ(file[0x201], 0x66);
    EXPECT_EQ(file[0x1ef], 0xff);
    EXPECT_EQ(file[0x1f0], 0xff);
}

TEST_F(Emitted, PartsLieAtTheirOffsetsWithZeroFill) {
    // The joiner writes the PE headers and header fields below 0x268; from the entry on, the setup
    // part must be copied unchanged.
    EXPECT_TRUE(
        std::equal(in.setup.bytes.begin() + 0x268, in.setup.bytes.end(), file.begin() + 0x268));
    // Between the end of the setup bytes and the .reloc block the file is zero.
    for (uint32_t i = uint32_t(in.setup.bytes.size()); i < layout.reloc_offset; ++i)
        ASSERT_EQ(file[i], 0) << "fill byte " << i;
    EXPECT_TRUE(
        std::equal(in.pm.bytes.begin(), in.pm.bytes.end(), file.begin() + layout.pm_offset));
    // Likewise zero between the end of the protected-mode bytes and the 4-byte trailer.
    for (uint32_t i = layout.pm_offset + uint32_t(in.pm.bytes.size()); i < layout.trailer_offset;
         ++i)
        ASSERT_EQ(file[i], 0) << "fill byte " << i;
}

// COFF header: machine 0x14c (i386) at 0x86, four sections, a 0x90-byte optional header; the
// optional header at 0x9a opens with the PE32 magic 0x10b.
TEST_F(Emitted, PeHeadersDescribeTheFileByteForByte) {
    EXPECT_EQ(u32(0x3c), 0x82u);
    EXPECT_EQ(std::memcmp(file.data() + 0x82, "PE\0\0", 4), 0);
    EXPECT_EQ(u16(0x86), 0x014c);
    EXPECT_EQ(u16(0x88), 4);
    EXPECT_EQ(u32(0x92), 1u);  // NumberOfSymbols
    EXPECT_EQ(u16(0x96), 0x90);
    EXPECT_EQ(u16(0x98), 0x0306);
    EXPECT_EQ(u16(0x9a), 0x010b);
    EXPECT_EQ(file[0x9c], 2);
    EXPECT_EQ(file[0x9d], 20);
    EXPECT_EQ(u32(0x9e), layout.file_size - 0x200);  // SizeOfCode
    EXPECT_EQ(u32(0xa2), 0u);
    EXPECT_EQ(u32(0xa6), layout.init_size - layout.file_size);
    EXPECT_EQ(u32(0xaa), layout.pm_offset + 8);  // AddressOfEntryPoint
    EXPECT_EQ(u32(0xae), 0x200u);                // BaseOfCode
    EXPECT_EQ(u32(0xba), hdr.kernel_alignment);  // SectionAlignment
    EXPECT_EQ(u32(0xbe), 0x20u);                 // FileAlignment
    EXPECT_EQ(u32(0xd2), hdr.init_size);         // SizeOfImage
    EXPECT_EQ(u32(0xd6), 0x200u);                // SizeOfHeaders
    EXPECT_EQ(u16(0xde), 10);                    // Subsystem
    EXPECT_EQ(u32(0xf6), 6u);                    // NumberOfRvaAndSizes
    // Six data directories of 8 bytes each fill 0xfa up to 0x12a, and all of them are empty.
    for (uint32_t at = 0xfa; at < 0x12a; ++at)
        ASSERT_EQ(file[at], 0) << "data directory byte " << at;

    struct row {
        const char* name;
        uint32_t vsize, va, raw_size, raw_ptr, flags;
    };
    // Each row's bounds derive from the setup length L and the file size F.
    const uint32_t L = layout.setup_length, F = layout.file_size;
    const row rows[] = {
        {".setup", L - 0x220, 0x200, L - 0x220, 0x200, 0x60500020},
        {".reloc", 0x20, L - 0x20, 0x20, L - 0x20, 0x42100040},
        {".text", F - L, L, F - L, L, 0x60500020},
        {".bss", layout.init_size - F, F, 0, 0, 0xc8000080},
    };
    // Section headers start at 0x12a, right after the data directories, 40 bytes each.
    for (int i = 0; i < 4; ++i) {
        const uint32_t at = 0x12a + 40 * i;
        // An 8-character name has no NUL in its field, so the ninth zero byte ends the copy.
        char name[9] = {};
        std::memcpy(name, file.data() + at, 8);
        EXPECT_STREQ(name, rows[i].name);
        EXPECT_EQ(u32(at + 8), rows[i].vsize) << rows[i].name;
        EXPECT_EQ(u32(at + 12), rows[i].va) << rows[i].name;
        EXPECT_EQ(u32(at + 16), rows[i].raw_size) << rows[i].name;
        EXPECT_EQ(u32(at + 20), rows[i].raw_ptr) << rows[i].name;
        EXPECT_EQ(u32(at + 36), rows[i].flags) << rows[i].name;
    }
    // From the end of the fourth section header, 0x12a + 4 * 40 = 0x1ca, up to the 0xff byte at
    // 0x1ef the file is zero.
    for (uint32_t at = 0x1ca; at < 0x1ef; ++at) ASSERT_EQ(file[at], 0) << "byte " << at;
}

// One base-relocation block whose size 10 covers its 8-byte header and a single zero entry; the
// rest of the 32 bytes is zero.
TEST_F(Emitted, RelocBlockIsOneEmptyBlock) {
    const uint32_t r = layout.reloc_offset;
    EXPECT_EQ(u32(r + 4), 10u);
    EXPECT_EQ(u16(r + 8), 0);
    for (uint32_t i = 10; i < 32; ++i) EXPECT_EQ(file[r + i], 0);
}

// The trailer is the complement of zlib's CRC of everything before it, which leaves zlib's CRC of
// the whole file at all ones.
TEST_F(Emitted, TrailerMakesWholeFileCrcAllOnes) {
    EXPECT_EQ(crc32(0, file.data(), uInt(file.size())), 0xffffffffu);
    const uint32_t before = uint32_t(crc32(0, file.data(), uInt(layout.trailer_offset)));
    EXPECT_EQ(u32(layout.trailer_offset), ~before);
}

// The standard CRC-32 check value of "123456789" is 0xcbf43926; the register form skips the final
// inversion, so it returns the complement, and no input leaves the initial all-ones register.
TEST(Crc32, RegisterIsStandardCrcWithoutFinalInversion) {
    const std::string s = "123456789";
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    EXPECT_EQ(image::crc32_register_update(image::crc32_initial, p, s.size()), ~0xcbf43926u);
    EXPECT_EQ(image::crc32_register_update(image::crc32_initial, p, 0), 0xffffffffu);
}

// ---- refusals ------------------------------------------------------------------------------

struct refusal_case {
    // damage breaks one thing in the default inputs; file is the name the error must carry and
    // message_part a substring of its text.
    const char* name;
    std::function<void(image::join_inputs&)> damage;
    const char* file;
    const char* message_part;
};

class Refusal : public testing::TestWithParam<refusal_case> {};

// compute_layout alone must refuse; a layout returned for damaged inputs fails the test.
TEST_P(Refusal, NamesTheFileAndWhatIsWrong) {
    auto in = make_inputs();
    GetParam().damage(in);
    try {
        image::compute_layout(in);
        FAIL() << "accepted";
    } catch (const image::join_error& e) {
        EXPECT_EQ(e.file(), GetParam().file);
        EXPECT_NE(std::string(e.what()).find(GetParam().message_part), std::string::npos)
            << e.what();
    }
}

void set_byte(std::vector<uint8_t>& b, uint32_t at, uint8_t v) { b[at] = v; }

// Byte damage is reported against the .bin part and symbol damage against the .elf file whose
// symbol was changed.
const refusal_case refusals[] = {
    {"NoMz", [](auto& in) { set_byte(in.setup.bytes, 0, 'X'); }, "setup.bin", "MZ"},
    {"PeRoomUsed", [](auto& in) { set_byte(in.setup.bytes, 0x100, 1); }, "setup.bin",
     "room for the PE headers"},
    {"ElfanewUsed", [](auto& in) { set_byte(in.setup.bytes, 0x3c, 0x82); }, "setup.bin",
     "e_lfanew"},
    {"NoSentinelBytes", [](auto& in) { set_byte(in.setup.bytes, 0x1f0, 0); }, "setup.bin", "0x1ef"},
    {"NoBootFlag", [](auto& in) { set_byte(in.setup.bytes, 0x1ff, 0); }, "setup.bin", "0xaa55"},
    {"NoHdrS", [](auto& in) { set_byte(in.setup.bytes, 0x202, 'h'); }, "setup.bin", "HdrS"},
    {"JumpElsewhere", [](auto& in) { set_byte(in.setup.bytes, 0x201, 0x60); }, "setup.bin", "jump"},
    {"TooShort", [](auto& in) { in.setup.bytes.resize(0x200); }, "setup.bin", "too short"},
    {"EntryMoved", [](auto& in) { in.setup.setup_entry = 0x270; }, "setup.elf", "setup_entry"},
    {"SignatureNotLast", [](auto& in) { in.setup.setup_sig -= 4; }, "setup.elf", "last"},
    {"SignatureWrong", [](auto& in) { set_byte(in.setup.bytes, in.setup.setup_sig, 0); },
     "setup.bin", "signature"},
    {"VersionUnterminated",
     [](auto& in) {
         // Fills everything from the version text up to the last four bytes with 'x', so the
         // string finds no NUL inside the part while the final four bytes keep their values.
         auto& b = in.setup.bytes;
         std::fill(b.begin() + fixture_version_at, b.end() - 4, 'x');
     },
     "setup.elf", "kernel_version_text"},
    {"ZeroedAreaMisplaced", [](auto& in) { in.setup.zeroed_start += 16; }, "setup.elf",
     "setup_zeroed_start"},
    {"ZeroedAreaPastSegment", [](auto& in) { in.setup.zeroed_end = 0x10000; }, "setup.elf",
     "setup_zeroed_end"},
    {"BadAlignment",
     [](auto& in) { IMAGE_HEADER_PUT(in.setup.bytes.data(), kernel_alignment, 0x300000); },
     "setup.bin", "kernel_alignment"},
    {"Entry32Moved", [](auto& in) { in.pm.entry32 = 4; }, "pm.elf", "entry32"},
    {"PeEntryMoved", [](auto& in) { in.pm.pe_entry = 0x10; }, "pm.elf", "pe_entry"},
    {"HandoverMoved", [](auto& in) { in.pm.handover_entry = 0x40; }, "pm.elf", "handover_entry"},
    {"RelocateSelfMoved", [](auto& in) { in.pm.relocate_self = 0x80; }, "pm.elf", "relocate_self"},
    {"Entry32NotAJump", [](auto& in) { set_byte(in.pm.bytes, 0, 0xeb); }, "pm.bin", "entry32"},
    {"ContinueNotAfterPayload", [](auto& in) { in.pm.relocated_continue += 1; }, "pm.elf",
     "relocated_continue"},
    {"PayloadNotGzip", [](auto& in) { set_byte(in.pm.bytes, in.pm.payload_start, 0); }, "pm.bin",
     "gzip"},
    {"PayloadPastPart", [](auto& in) { in.pm.payload_end = uint32_t(in.pm.bytes.size()) + 1; },
     "pm.elf", "payload_end"},
    {"IsizeDisagrees", [](auto& in) { in.pm.payload_isize += 4; }, "pm.elf", "ISIZE"},
    {"ExtractNotPageMultiple", [](auto& in) { in.pm.extract_offset += 0x800; }, "pm.elf",
     "extract_offset"},
    // The fixture's extract offset is the smallest safe one; a page less is unsafe.
    {"ExtractTooSmall", [](auto& in) { in.pm.extract_offset -= 4096; }, "pm.elf", "overwrite"},
    {"PartNotWholeUnits", [](auto& in) { in.pm.pm_file_end += 4; }, "pm.elf", "16-byte"},
    {"BinRunsIntoTrailer", [](auto& in) { in.pm.bytes.resize(in.pm.pm_file_end - 2, 0); }, "pm.bin",
     "trailer"},
    {"ZeroedOverlapsFile", [](auto& in) { in.pm.zeroed_start = in.pm.pm_file_end - 16; }, "pm.elf",
     "zero-initialised"},
    {"KernelMisaligned", [](auto& in) { in.kernel.span_start = 0x201000; }, "kernel.elf",
     "kernel_alignment"},
};

// Parameter names become the test names, so each must be a valid identifier.
INSTANTIATE_TEST_SUITE_P(Inputs, Refusal, testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- ELF reading ---------------------------------------------------------------------------

TEST(Elf32Reader, ReadsSegmentsAndDefinedSymbolsGlobalFirst) {
    // Two segments and four symbols: "dup" defined local and then global, and one with section
    // index 0, which counts as undefined.
    const auto bytes = build_elf({{1, 0x200000, 0x100, 0x1000}, {4, 0, 0x20, 0x20}},
                                 {{"payload_start", 0x101},
                                  {"dup", 1, false},
                                  {"dup", 2, true},
                                  {"undefined_one", 5, true, 0}});
    const auto f = image::part_elf::parse("k.elf", bytes);
    ASSERT_EQ(f.segments().size(), 2u);
    EXPECT_EQ(f.segments()[0].paddr, 0x200000u);
    EXPECT_EQ(f.segments()[0].memsz, 0x1000u);
    // The global "dup" wins over the local one, and an undefined name yields a result that tests
    // false.
    EXPECT_EQ(f.symbol("payload_start"), 0x101u);
    EXPECT_EQ(f.symbol("dup"), 2u);
    EXPECT_FALSE(f.symbol("undefined_one"));
    try {
        // require_symbol throws a join_error that names the file and the missing symbol.
        f.require_symbol("extract_offset");
        FAIL();
    } catch (const image::join_error& e) {
        EXPECT_EQ(e.file(), "k.elf");
        EXPECT_NE(std::string(e.what()).find("extract_offset"), std::string::npos);
    }
}

struct bad_elf_case {
    const char* name;
    // damage breaks one field of a valid build_elf file; message_part must appear in the error
    // text.
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message_part;
};

class BadElf : public testing::TestWithParam<bad_elf_case> {};

// Each damaged file must be refused with a join_error naming it.
TEST_P(BadElf, IsRefusedWithoutReadingOutside) {
    auto bytes = build_elf({{1, 0x200000, 0x100, 0x1000}}, {{"a_symbol", 1}});
    GetParam().damage(bytes);
    try {
        image::part_elf::parse("x.elf", bytes);
        FAIL() << "accepted";
    } catch (const image::join_error& e) {
        EXPECT_EQ(e.file(), "x.elf");
        EXPECT_NE(std::string(e.what()).find(GetParam().message_part), std::string::npos)
            << e.what();
    }
}

// Word `field` of section header `index` in a file made by build_elf.
void set_section_word(std::vector<uint8_t>& b, uint32_t index, uint32_t field, uint32_t v) {
    // e_shoff sits at byte 32 of the ELF header and each section header is 40 bytes, so the word
    // lies at e_shoff + 40 * index + field.
    elf32::put_le32(b.data() + elf32::get_le32(b.data() + 32) + 40 * index + field, v);
}

// Elf64 sets EI_CLASS to 2 and OtherMachine sets e_machine to 62; PhdrsPastEnd puts e_phoff 8
// bytes before the end, so one 32-byte entry cannot fit; SectionsPastEnd claims 200 section
// headers of 40 bytes.
const bad_elf_case bad_elves[] = {
    {"Empty", [](auto& b) { b.clear(); }, "not an ELF"},
    {"Elf64", [](auto& b) { b[4] = 2; }, "32-bit"},
    {"OtherMachine", [](auto& b) { b[18] = 62; }, "i386"},
    {"PhdrsPastEnd", [](auto& b) { elf32::put_le32(b.data() + 28, uint32_t(b.size()) - 8); },
     "program header"},
    {"SectionsPastEnd", [](auto& b) { elf32::put_le16(b.data() + 48, 200); }, "section header"},
    {"SymtabPastEnd",
     [](auto& b) {
         // Section 1 is .symtab; its sh_size at +20 becomes 0xfffffff0, so offset plus size wraps
         // in 32 bits.
         const uint32_t shoff = elf32::get_le32(b.data() + 32);
         elf32::put_le32(b.data() + shoff + 40 + 20, 0xfffffff0);
     },
     "symbol table"},
    {"NameUnterminated",
     [](auto& b) {
         // Section 2, at e_shoff + 80, is .strtab; its last byte, the NUL ending the final name,
         // becomes 'x'.
         const uint32_t shoff = elf32::get_le32(b.data() + 32);
         const uint32_t str = elf32::get_le32(b.data() + shoff + 80 + 16);
         const uint32_t len = elf32::get_le32(b.data() + shoff + 80 + 20);
         b[str + len - 1] = 'x';
     },
     "NUL"},
    {"PhdrEntriesOfOtherSize", [](auto& b) { elf32::put_le16(b.data() + 42, 40); },
     "program header entries"},
    {"NameTableIndexOutOfRange", [](auto& b) { elf32::put_le16(b.data() + 50, 3); },
     "section name table index"},
    {"NameTableNotStrings", [](auto& b) { elf32::put_le16(b.data() + 50, 1); },
     "not a string table"},
    {"SectionNameOutsideTable",
     [](auto& b) {
         // Makes .strtab the section-name table, then points section 1's name 0x1000 bytes in,
         // beyond the table's few bytes.
         elf32::put_le16(b.data() + 50, 2);
         set_section_word(b, 1, 0, 0x1000);
     },
     "section 1 name lies outside"},
    {"StrtabPastEnd", [](auto& b) { set_section_word(b, 2, 20, 0xfffffff0); }, "string table"},
    {"SymbolEntriesNot16", [](auto& b) { set_section_word(b, 1, 36, 24); }, "16 bytes"},
    {"SymbolNameOutsideStrtab",
     [](auto& b) {
         // Symbol 1 sits 16 bytes into the table, after the null symbol; its st_name, at offset 0,
         // is pushed beyond the string table.
         const uint32_t shoff = elf32::get_le32(b.data() + 32);
         const uint32_t symoff = elf32::get_le32(b.data() + shoff + 40 + 16);
         elf32::put_le32(b.data() + symoff + 16, 0x1000);
     },
     "symbol 1 name lies outside the string table"},
};

INSTANTIATE_TEST_SUITE_P(Files, BadElf, testing::ValuesIn(bad_elves),
                         [](const auto& info) { return std::string(info.param.name); });

// Only loadable segments with nonzero memsz count; the note and the empty load at 0x100000 would
// otherwise pull span_start down to 0x100000, and span_end is 0x7a1000 + 0x55f000 = 0xd00000.
TEST(KernelFacts, SpanCoversLoadableSegmentsOnly) {
    const auto f =
        image::part_elf::parse("k.elf", build_elf({{1, 0x200000, 0x1000, 0x5a1000},
                                                   {4, 0x100000, 0x20, 0x20},  // a note: not loaded
                                                   {1, 0x7a1000, 0xca000, 0x55f000},
                                                   {1, 0x100000, 0, 0}},  // empty: occupies nothing
                                                  {}));
    const auto k = image::read_kernel_facts(f);
    EXPECT_EQ(k.span_start, 0x200000u);
    EXPECT_EQ(k.span_end, 0xd00000u);

    // A file with no loadable segment has no span and is refused.
    const auto none = image::part_elf::parse("n.elf", build_elf({{4, 0, 4, 4}}, {}));
    EXPECT_THROW(image::read_kernel_facts(none), image::join_error);
}

// ---- files ---------------------------------------------------------------------------------

class JoinFiles : public testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, so tmpl then holds the directory's name.
    void SetUp() override {
        char tmpl[] = "/tmp/image_join_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // Removes only the known file names; rmdir then fails without effect if anything else was
    // left.
    void TearDown() override {
        for (const char* n : {"setup.elf", "setup.bin", "pm.elf", "pm.bin", "kernel.elf", "out"})
            std::remove((dir + "/" + n).c_str());
        rmdir(dir.c_str());
    }
    std::string path(const char* n) const { return dir + "/" + n; }

    // Writes the fixture's parts and their ELF files; returns the paths.
    image::join_paths write_parts() {
        const auto kernel = build_elf({{1, 0x200000, 0x100, 0x3000}}, {});
        auto in = make_inputs(uint32_t(kernel.size()));
        const auto& s = in.setup;
        const auto& p = in.pm;
        image::write_file(path("setup.bin"), s.bytes);
        image::write_file(path("setup.elf"),
                          build_elf({}, {{"setup_entry", s.setup_entry},
                                         {"setup_sig", s.setup_sig},
                                         {"kernel_version_text", s.kernel_version_text},
                                         {"setup_zeroed_start", s.zeroed_start},
                                         {"setup_zeroed_end", s.zeroed_end}}));
        image::write_file(path("pm.bin"), p.bytes);
        image::write_file(path("pm.elf"),
                          build_elf({}, {{"entry32", p.entry32},
                                         {"pe_entry", p.pe_entry},
                                         {"handover_entry", p.handover_entry},
                                         {"relocate_self", p.relocate_self},
                                         {"payload_start", p.payload_start},
                                         {"payload_end", p.payload_end},
                                         {"relocated_continue", p.relocated_continue},
                                         {"extract_offset", p.extract_offset},
                                         {"payload_isize", p.payload_isize},
                                         {"zeroed_start", p.zeroed_start},
                                         {"zeroed_end", p.zeroed_end},
                                         {"pm_file_end", p.pm_file_end}}));
        image::write_file(path("kernel.elf"), kernel);
        // The expected bytes come from the same inputs through the in-memory path, so the
        // file-based join must match them byte for byte.
        expected = image::emit_image(in, image::compute_layout(in));
        return {path("setup.elf"), path("setup.bin"),  path("pm.elf"),
                path("pm.bin"),    path("kernel.elf"), path("out")};
    }

    std::string dir;
    std::vector<uint8_t> expected;
};

// Reads all five inputs from disk and writes the image to out.
TEST_F(JoinFiles, WritesTheImageFromTheFiveInputs) {
    image::join_image_files(write_parts());
    EXPECT_EQ(image::read_file(path("out")), expected);
}

TEST_F(JoinFiles, RefusedJoinLeavesNoOutputAndNamesTheFile) {
    auto paths = write_parts();
    // The rewritten pm.elf defines only entry32, so the join is refused on pe_entry.
    image::write_file(path("pm.elf"), build_elf({}, {{"entry32", 0}}));
    try {
        image::join_image_files(paths);
        FAIL() << "accepted";
    } catch (const image::join_error& e) {
        EXPECT_EQ(e.file(), path("pm.elf"));
        EXPECT_NE(std::string(e.what()).find("pe_entry"), std::string::npos) << e.what();
    }
    // After a refusal neither the output nor its .tmp file may exist.
    EXPECT_NE(access(path("out").c_str(), F_OK), 0);
    EXPECT_NE(access((path("out") + ".tmp").c_str(), F_OK), 0);

    // The parts are written again; a kernel path that does not exist must be reported under that
    // path.
    paths = write_parts();
    paths.kernel_elf = path("missing.elf");
    try {
        image::join_image_files(paths);
        FAIL() << "accepted";
    } catch (const image::join_error& e) {
        EXPECT_EQ(e.file(), path("missing.elf"));
    }
}

}  // namespace
