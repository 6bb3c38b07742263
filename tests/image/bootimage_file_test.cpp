// The built image file, checked against the parts it was joined from: every value that must
// agree, the marks of the first sector, the PE view as objdump reads it, and the CRC trailer.
// Expected values are derived here from the parts' symbols and the file itself, not taken
// from the joiner's layout.
#include "part_elf.h"
#include "join_error.h"
#include "join_files.h"
#include "le_bytes.h"
#include "run_command.h"

#include <boot/boot_params.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

namespace {

using elf32::get_le16;
using elf32::get_le32;

// Every test reads one built image and the ELF files of its three parts, shared through static
// pointers that SetUpTestSuite fills once and TearDownTestSuite deletes; SetUp then copies the
// header and derives the sizes that each test compares against.
class BootImage : public testing::Test {
protected:
    // Loads the file and the parts once. A failure here is recorded and fails every test in
    // SetUp (an exception escaping SetUpTestSuite would only skip them).
    static void SetUpTestSuite() {
        // A part that fails to load leaves its own pointer and the later ones null; SetUp stops
        // every test on load_error before any of them is used.
        try {
            file = new std::vector<uint8_t>(image::read_file(BOOTIMAGE_FILE));
            setup =
                new image::part_elf(image::part_elf::parse(SETUP_ELF, image::read_file(SETUP_ELF)));
            pm = new image::part_elf(image::part_elf::parse(PM_ELF, image::read_file(PM_ELF)));
            kernel = new image::part_elf(
                image::part_elf::parse(KERNEL_ELF, image::read_file(KERNEL_ELF)));
        } catch (const image::join_error& e) {
            // join_error carries the name of the file at fault, so the message starts with that
            // path.
            load_error = new std::string(e.file() + ": " + e.what());
        }
    }
    static void TearDownTestSuite() {
        delete file;
        delete setup;
        delete pm;
        delete kernel;
        delete load_error;
    }
    void SetUp() override {
        // The streamed message is evaluated only when the assertion fails, that is, when
        // load_error is set, so the dereference never meets a null pointer.
        ASSERT_EQ(load_error, nullptr) << *load_error;
        // The fixed offsets read below, such as the header at 0x1f1, the jump at 0x200 and the
        // section table, lie inside the first 0x1000 bytes.
        ASSERT_GT(file->size(), 0x1000u);
        // The setup header begins at byte 0x1f1 of the boot sector, as the x86 boot protocol lays
        // it out; copying it out gives an ordinary struct to read fields from.
        std::memcpy(&hdr, file->data() + 0x1f1, sizeof hdr);
        // The boot sector plus setup_sects further sectors of 512 bytes; setup_sects 2 gives
        // 0x600.
        setup_length = (hdr.setup_sects + 1u) * 512;
        size = uint32_t(file->size());
    }
    // u32 reads a little-endian word at a file offset; sym throws join_error when the symbol is
    // missing, which fails the test.
    const uint8_t* at(uint32_t off) const { return file->data() + off; }
    uint32_t u32(uint32_t off) const { return get_le32(at(off)); }
    uint32_t sym(const image::part_elf& f, const char* name) const {
        return f.require_symbol(name);
    }

    static std::vector<uint8_t>* file;
    static image::part_elf* setup;
    static image::part_elf* pm;
    static image::part_elf* kernel;
    static std::string* load_error;
    boot::setup_header hdr;
    uint32_t setup_length = 0;
    uint32_t size = 0;
};

std::vector<uint8_t>* BootImage::file;
image::part_elf* BootImage::setup;
image::part_elf* BootImage::pm;
image::part_elf* BootImage::kernel;
std::string* BootImage::load_error;

TEST_F(BootImage, FirstSectorMarksAndStub) {
    EXPECT_EQ(std::memcmp(at(0), "MZ", 2), 0);
    // e_lfanew points at 0x82, the byte right after the stub message, where the PE signature
    // starts.
    EXPECT_EQ(u32(0x3c), 0x82u);
    const char message[] = "Use a boot loader.\r\n\nRemove disk and press any key to reboot...\r\n";
    // 0x42 bytes with the terminating NUL, so the message spans 0x40 through 0x81 and ends just
    // before the PE signature.
    static_assert(sizeof message == 0x42);
    EXPECT_EQ(std::memcmp(at(0x40), message, sizeof message), 0);  // NUL at 0x81 included
    for (uint32_t i = 0x2f; i < 0x3c; ++i) EXPECT_EQ(*at(i), 0) << i;
    EXPECT_EQ(*at(0x1ef), 0xff);
    EXPECT_EQ(*at(0x1f0), 0xff);
    // The two bytes read little-endian form the boot flag 0xaa55.
    EXPECT_EQ(*at(510), 0x55);
    EXPECT_EQ(*at(511), 0xaa);
    // The stub's own bytes never read as the old command-line magic.
    EXPECT_NE(get_le16(at(0x20)), boot::old_cmdline_magic_value);
}

TEST_F(BootImage, HeaderFixedValues) {
    EXPECT_EQ(*at(0x200), 0xeb);
    // A short jump's target is the address after its two bytes plus the signed displacement at
    // 0x201; 0x202 + 0x66 gives 0x268, the setup_entry checked next.
    EXPECT_EQ(0x202u + *at(0x201), 0x268u);
    EXPECT_EQ(sym(*setup, "setup_entry"), 0x268u);
    EXPECT_EQ(hdr.header, boot::header_magic);
    EXPECT_EQ(hdr.version, 0x020d);
    EXPECT_EQ(hdr.root_flags, 1);
    EXPECT_EQ(hdr.vid_mode, 0xffff);
    EXPECT_EQ(hdr.start_sys_seg, 0x1000);
    EXPECT_EQ(hdr.loadflags, boot::LOADED_HIGH);
    EXPECT_EQ(hdr.setup_move_size, 0x8000);
    EXPECT_EQ(hdr.code32_start, 0x100000u);
    EXPECT_EQ(hdr.initrd_addr_max, 0x7fffffffu);
    EXPECT_EQ(hdr.relocatable_kernel, 1);
    EXPECT_EQ(hdr.min_alignment, 13);
    EXPECT_EQ(hdr.xloadflags, boot::XLF_EFI_HANDOVER_32);
    EXPECT_EQ(hdr.cmdline_size, 0x7ffu);
    EXPECT_EQ(hdr.realmode_swtch | hdr.ramdisk_image | hdr.ramdisk_size | hdr.cmd_line_ptr, 0u);
    EXPECT_EQ(hdr.setup_data, 0u);
}

TEST_F(BootImage, RealModePartAgreesWithItsLink) {
    const uint32_t sig = sym(*setup, "setup_sig");
    EXPECT_EQ(u32(sig), 0x5a5aaa55u);
    EXPECT_EQ(setup_length % 512, 0u);
    // The real-mode part ends with the 4-byte signature, then room for the 32-byte .reloc block,
    // rounded up to whole sectors; a signature at 0x3dc gives (0x3dc + 4 + 32 + 511) / 512 * 512 =
    // 0x400.
    EXPECT_EQ(setup_length, (sig + 4 + 32 + 511) / 512 * 512);
    for (uint32_t i = sig + 4; i < setup_length - 32; ++i)
        ASSERT_EQ(*at(i), 0) << "initialised byte after the signature at " << i;
    // The zeroed area starts at the signature's end rounded up to 16; an end at 0x3e4 gives 0x3f0.
    EXPECT_EQ(sym(*setup, "setup_zeroed_start"), (sig + 4 + 15) / 16 * 16);
    EXPECT_EQ(hdr.heap_end_ptr, sym(*setup, "setup_zeroed_end"));

    // kernel_version holds the string's file offset minus 0x200, so adding 0x200 gives its
    // position in the file.
    const uint32_t text = hdr.kernel_version + 0x200u;
    EXPECT_EQ(text, sym(*setup, "kernel_version_text"));
    const std::string version(reinterpret_cast<const char*>(at(text)));
    EXPECT_TRUE(std::regex_match(
        version, std::regex(R"(3\.19\.3QZ_SMP \([^@() ]+@[^@() ]+\) #1 SMP PREEMPT )"
                            R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d [A-Z]+ \d{4})")))
        << version;

    // .reloc is the last 32 bytes of the real-mode part; its block size 10 is the 8-byte block
    // header plus one 2-byte entry, and that entry is zero.
    const uint32_t reloc = setup_length - 32;
    EXPECT_EQ(u32(reloc + 4), 10u);
    EXPECT_EQ(get_le16(at(reloc + 8)), 0);
}

TEST_F(BootImage, ProtectedModePartAgreesWithItsLink) {
    // syssize counts 16-byte units, so syssize * 16 must equal both everything after the real-mode
    // part and the linked end of the protected-mode part.
    EXPECT_EQ(hdr.syssize * 16u, size - setup_length);
    EXPECT_EQ(hdr.syssize * 16u, sym(*pm, "pm_file_end"));
    const uint32_t p = setup_length;
    EXPECT_EQ(*at(p), 0xe9);  // entry32: near jump to relocate_self
    // A near jump's 32-bit displacement counts from the end of its 5 bytes at offset 0 of the
    // part, so 5 + displacement is the target's offset within the part.
    EXPECT_EQ(5 + u32(p + 1), sym(*pm, "relocate_self"));
    EXPECT_EQ(sym(*pm, "relocate_self"), 0x88u);
    EXPECT_EQ(sym(*pm, "pe_entry"), 8u);
    EXPECT_EQ(hdr.handover_offset, sym(*pm, "handover_entry"));
    EXPECT_EQ(hdr.handover_offset, 0x44u);

    EXPECT_EQ(hdr.payload_offset, sym(*pm, "payload_start"));
    EXPECT_EQ(hdr.payload_offset + hdr.payload_length, sym(*pm, "payload_end"));
    EXPECT_EQ(hdr.payload_offset + hdr.payload_length, sym(*pm, "relocated_continue"));
    const uint8_t* payload = at(p + hdr.payload_offset);
    // The first three bytes are the gzip magic and the deflate method.
    EXPECT_EQ(payload[0], 0x1f);
    EXPECT_EQ(payload[1], 0x8b);
    EXPECT_EQ(payload[2], 8);
    // A gzip stream ends with ISIZE, the uncompressed length modulo 2^32, in its last four bytes.
    const uint32_t isize = get_le32(payload + hdr.payload_length - 4);
    EXPECT_EQ(isize, sym(*pm, "payload_isize"));

    const uint32_t extract = sym(*pm, "extract_offset");
    EXPECT_EQ(extract % 4096, 0u);
    // Computed in 64 bits so that a large extract offset cannot wrap either side.
    EXPECT_LE(isize + 4ull, uint64_t(extract) + sym(*pm, "relocated_continue"));
    // The zero-initialised area must start at or after the end of the bytes carried in the file.
    EXPECT_GE(sym(*pm, "zeroed_start"), hdr.syssize * 16u);
}

TEST_F(BootImage, MemoryValuesCoverKernelAndLoader) {
    // Span of the kernel's loadable segments by physical address, skipping those that occupy no
    // memory; lo starts at the maximum so the first segment sets it.
    uint64_t lo = UINT64_MAX, hi = 0;
    for (const auto& s : kernel->segments())
        if (s.type == elf32::pt_load && s.memsz) {
            lo = std::min<uint64_t>(lo, s.paddr);
            hi = std::max<uint64_t>(hi, uint64_t(s.paddr) + s.memsz);
        }
    EXPECT_EQ(hdr.pref_address, lo);
    EXPECT_GE(hdr.init_size, hi - lo);
    // init_size must also cover the extract offset plus the zeroed end of the protected-mode part.
    EXPECT_GE(hdr.init_size, uint64_t(sym(*pm, "extract_offset")) + sym(*pm, "zeroed_end"));
    EXPECT_EQ(hdr.kernel_alignment, 0x200000u);
    EXPECT_EQ(hdr.init_size % 4096, 0u);
}

TEST_F(BootImage, PeHeadersAgreeWithTheFile) {
    // The PE signature at 0x82 takes 4 bytes and the COFF header 20 more, so the optional header
    // starts at 0x9a.
    const uint32_t opt = 0x9a;
    EXPECT_EQ(u32(opt + 4), size - 0x200);                          // SizeOfCode
    EXPECT_EQ(u32(opt + 16), setup_length + sym(*pm, "pe_entry"));  // AddressOfEntryPoint
    EXPECT_EQ(u32(opt + 32), hdr.kernel_alignment);                 // SectionAlignment
    EXPECT_EQ(u32(opt + 56), hdr.init_size);                        // SizeOfImage
    EXPECT_EQ(u32(opt + 12), hdr.init_size - size);                 // SizeOfUninitializedData
    struct row {
        const char* name;
        uint32_t vsize, va, raw, ptr;
    };
    // .setup runs from 0x200 up to .reloc, the last 0x20 bytes of the real-mode part; .text is the
    // protected-mode part; .bss covers memory from the file's end to init_size with no file bytes.
    // For setup_length 0x400, .setup is 0x1e0 bytes and .reloc starts at 0x3e0.
    const row rows[] = {
        {".setup", setup_length - 0x220, 0x200, setup_length - 0x220, 0x200},
        {".reloc", 0x20, setup_length - 0x20, 0x20, setup_length - 0x20},
        {".text", hdr.syssize * 16u, setup_length, hdr.syssize * 16u, setup_length},
        {".bss", hdr.init_size - size, size, 0, 0},
    };
    for (int i = 0; i < 4; ++i) {
        // The section table follows the 0x90-byte optional header, at 0x9a + 0x90 = 0x12a, with
        // 40-byte entries.
        const uint32_t r = 0x12a + 40 * i;
        // Names shorter than the 8-byte field are NUL-padded, so reading up to the NUL gives the
        // name.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(at(r))), rows[i].name);
        EXPECT_EQ(u32(r + 8), rows[i].vsize) << rows[i].name;
        EXPECT_EQ(u32(r + 12), rows[i].va) << rows[i].name;
        EXPECT_EQ(u32(r + 16), rows[i].raw) << rows[i].name;
        EXPECT_EQ(u32(r + 20), rows[i].ptr) << rows[i].name;
    }
}

TEST_F(BootImage, ObjdumpReadsItAsPe32WithFourSections) {
    // The command goes through a shell, so the path is quoted.
    const run_result objdump = run_command("objdump -x " + sh_quote(BOOTIMAGE_FILE));
    const std::string& out = objdump.out;
    ASSERT_EQ(objdump.status, 0) << out;
    EXPECT_NE(out.find("file format pei-i386"), std::string::npos) << out;
    // Each section appears as a line that starts with its index, followed by its name.
    for (const char* s : {".setup", ".reloc", ".text", ".bss"})
        EXPECT_TRUE(std::regex_search(out, std::regex(std::string(R"(\n\s+\d+ \)") + s + " ")))
            << s << "\n"
            << out;
    // objdump prints the subsystem in hex after tabs; 0xa is the EFI application subsystem.
    EXPECT_NE(out.find("Subsystem\t\t0000000a"), std::string::npos) << out;
}

TEST_F(BootImage, WholeFileCrcIsAllOnes) {
    // The trailer makes zlib's CRC-32 of the whole file come out as all ones.
    EXPECT_EQ(crc32(0, file->data(), uInt(size)), 0xffffffffu);
}

}  // namespace
