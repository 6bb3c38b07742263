// The stand-in kernel's report of the boot-parameter record, on the host: the format the
// emulated-machine tests parse, and its bounds on what the record points at.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "record_ranges.h"
#include "record_report.h"

namespace {

// Physical memory of the fake machine: a few regions at chosen addresses.
struct fake_memory {
    // A block of bytes placed at physical address base.
    struct region {
        uint64_t base;
        std::vector<uint8_t> bytes;
    };
    std::vector<region> regions;

    // Returns a pointer into the one region holding all len bytes from phys, else null, so a span
    // crossing two regions is refused. The offset is checked against the size before subtracting,
    // so size - offset never wraps: a 3-byte region at 0x90000 serves a zero-length read at
    // 0x90003 but not 3 bytes from 0x90001.
    static const uint8_t* at(void* ctx, uint64_t phys, uint64_t len) {
        for (region& r : static_cast<fake_memory*>(ctx)->regions)
            if (phys >= r.base && phys - r.base <= r.bytes.size() &&
                len <= r.bytes.size() - (phys - r.base))
                return r.bytes.data() + (phys - r.base);
        return nullptr;
    }
    // ctx is this fake_memory, cast back in at.
    memory_view view() { return {at, this}; }
};

std::string report_of(const boot::boot_params& rec, fake_memory& mem) {
    std::string out;
    // The writer's callback appends each character to out.
    report_writer w{[](void* ctx, char c) { static_cast<std::string*>(ctx)->push_back(c); }, &out};
    memory_view view = mem.view();
    write_record_report(w, rec, view);
    return out;
}

bool has_line(const std::string& report, const std::string& line) {
    // Newlines before the report and around the line make only a whole line match: e820.0=0x0 does
    // not match inside e820.0=0x0,0x9fc00,0x1, and the last line counts only if it ends in a
    // newline.
    return ("\n" + report).find("\n" + line + "\n") != std::string::npos;
}

// Copies a setup_data header of next, type and len to offset at of the region.
void put_setup_data(fake_memory::region& r, uint32_t at, uint64_t next, uint32_t type,
                    uint32_t len) {
    boot::setup_data sd{next, type, len};
    std::memcpy(r.bytes.data() + at, &sd, sizeof sd);
}

}  // namespace

TEST(KernelReport, NumbersAndHeaderFields) {
    boot::boot_params rec{};
    rec.hdr.header = boot::header_magic;
    rec.hdr.version = boot::protocol_version;
    rec.hdr.jump[0] = 0xeb;
    rec.hdr.jump[1] = 0x66;
    rec.hdr.pref_address = 0xfedcba9876543210ull;
    rec.screen.video_cols = 80;
    fake_memory mem;
    std::string r = report_of(rec, mem);
    // Numbers print in hex with 0x and no padding, 80 columns as 0x50 and zero as 0x0; the two
    // jump bytes read as one number with the first high, 0xeb66; loader_tag prints as eight digits
    // without 0x.
    for (const char* line :
         {"header=0x53726448", "version=0x20d", "jump=0xeb66", "pref_address=0xfedcba9876543210",
          "setup_sects=0x0", "video_cols=0x50", "loader_tag=00000000", "e820_entries=0x0"})
        EXPECT_TRUE(has_line(r, line)) << line << "\n" << r;
    EXPECT_EQ(r.find("cmdline="), std::string::npos) << "no command line without cmd_line_ptr";
    EXPECT_EQ(r.find("cmdline_length="), std::string::npos);
    EXPECT_EQ(r.find("initrd_crc32="), std::string::npos) << "no RAM disk, no CRC";
    EXPECT_EQ(r.find("setup_data."), std::string::npos);
}

TEST(KernelReport, CommandLineIsEscapedCutAndMeasured) {
    // a is exactly cmdline_max_bytes long, which the cases show to be 0x1000.
    const std::string a(cmdline_max_bytes, 'a');
    struct cmdline_case {
        const char* name;
        std::string memory;  // all the readable bytes from cmd_line_ptr on, NUL where there is one
        std::string text;    // the value of cmdline=
        std::string length;  // the value of cmdline_length=
        bool truncated;
    };
    // The length counts raw bytes up to the NUL, 21 = 0x15 in the first case, while the text
    // escapes a backslash, 0x01, 0xe9 and 0x7f as \xNN. Past cmdline_max_bytes the text is cut and
    // truncated is set, yet the length is still counted: 10000 = 0x2710.
    const cmdline_case cases[] = {
        {"short", std::string("console=ttyS0 a=\"b c\"\0rest", 26), "console=ttyS0 a=\"b c\"",
         "0x15", false},
        {"escaped", std::string("x\\y\x01\xe9\x7f\0", 7), "x\\x5cy\\x01\\xe9\\x7f", "0x6", false},
        {"empty", std::string("\0", 1), "", "0x0", false},
        {"exactly at the bound", a + '\0', a, "0x1000", false},
        {"one past the bound", a + "b" + '\0', a, "0x1001", true},
        {"far past the bound", std::string(10000, 'a') + '\0' + "after", a, "0x2710", true},
        // memory ends before a NUL: the length is not known
        {"end not readable, past the bound", std::string(cmdline_max_bytes + 10, 'a'), a,
         "unreadable", true},
        {"end not readable, below the bound", "end", "end", "unreadable", false},
        {"no NUL within the search", std::string(cmdline_scan_max_bytes + 1, 'a'), a,
         "unterminated", true},
        {"nothing readable", "", "\\xunreadable", "unreadable", false},
    };
    // Memory ending before a NUL gives an unreadable length; a run longer than
    // cmdline_scan_max_bytes with no NUL gives unterminated; with nothing readable the text itself
    // reads \xunreadable.
    for (const cmdline_case& c : cases) {
        SCOPED_TRACE(c.name);
        boot::boot_params rec{};
        rec.hdr.cmd_line_ptr = 0x90000;
        fake_memory mem;
        // The region holds exactly the case's bytes, so any read past them fails.
        mem.regions.push_back({0x90000, std::vector<uint8_t>(c.memory.begin(), c.memory.end())});
        const std::string r = report_of(rec, mem);
        EXPECT_TRUE(has_line(r, "cmdline=" + c.text));
        EXPECT_TRUE(has_line(r, "cmdline_length=" + c.length));
        EXPECT_EQ(has_line(r, "cmdline_truncated=1"), c.truncated);
    }
}

TEST(KernelReport, SetupDataChain) {
    fake_memory mem;
    // One zeroed 4096-byte region at 0x80000; each case writes its chain at its start.
    mem.regions.push_back({0x80000, std::vector<uint8_t>(4096)});
    auto& r = mem.regions[0];
    struct chain_case {
        const char* name;
        void (*build)(fake_memory::region&);
        std::vector<std::string> lines;
    };
    const chain_case cases[] = {
        {"two records",
         [](fake_memory::region& m) {
             // The first record links to the second at 0x80100, which ends the chain with next 0;
             // its len of 0x2000 passes the region's end yet is still printed.
             put_setup_data(m, 0, 0x80100, 1, 20);
             put_setup_data(m, 0x100, 0, 3, 0x2000);
         },
         {"setup_data.0=0x1,0x14", "setup_data.1=0x3,0x2000"}},
        {"link into nowhere",
         [](fake_memory::region& m) { put_setup_data(m, 0, 0x7000000, 1, 20); },
         {"setup_data.0=0x1,0x14", "setup_data.1=unreadable"}},
        {"link above 4 GiB",
         [](fake_memory::region& m) { put_setup_data(m, 0, 0x100080000ull, 1, 20); },
         {"setup_data.1=unreadable"}},
        {"loop",
         [](fake_memory::region& m) { put_setup_data(m, 0, 0x80000, 7, 0); },
         {"setup_data.63=0x7,0x0", "setup_data_truncated=1"}},
    };
    // A record linking to itself is followed 64 times, ending at setup_data.63 with
    // setup_data_truncated=1; a link above 4 GiB reads unreadable although its low 32 bits,
    // 0x80000, are mapped.
    for (const chain_case& c : cases) {
        // Zeroed before each case so no record from the previous case remains.
        std::fill(r.bytes.begin(), r.bytes.end(), 0);
        c.build(r);
        boot::boot_params rec{};
        rec.hdr.setup_data = 0x80000;
        std::string out = report_of(rec, mem);
        for (const std::string& line : c.lines)
            EXPECT_TRUE(has_line(out, line)) << c.name << ": " << line << "\n" << out;
    }
}

TEST(KernelReport, MemoryMapRowsAreBoundedByTheTable) {
    boot::boot_params rec{};
    // 200 entries claimed: the count prints as given, 0xc8, but rows stop at index 127 and
    // e820.128 never appears.
    rec.e820_entries = 200;
    rec.e820_map[0] = {0, 0x9fc00, boot::E820_USABLE};
    rec.e820_map[127] = {0x100000000ull, 0x40000000, boot::E820_RESERVED};
    fake_memory mem;
    std::string r = report_of(rec, mem);
    EXPECT_TRUE(has_line(r, "e820_entries=0xc8"));
    // Types print as numbers: E820_USABLE as 0x1, E820_RESERVED as 0x2.
    EXPECT_TRUE(has_line(r, "e820.0=0x0,0x9fc00,0x1"));
    EXPECT_TRUE(has_line(r, "e820.127=0x100000000,0x40000000,0x2"));
    EXPECT_EQ(r.find("e820.128="), std::string::npos);
}

TEST(KernelReport, InitialRamDisk) {
    std::vector<uint8_t> disk(100000);
    // Mixing in i >> 8 keeps the bytes from repeating every 256, so a checksum over the wrong span
    // would differ.
    for (size_t i = 0; i < disk.size(); i++) disk[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
    fake_memory mem;
    mem.regions.push_back({0x6000000, disk});
    boot::boot_params rec{};
    rec.hdr.ramdisk_image = 0x6000000;
    rec.hdr.ramdisk_size = static_cast<uint32_t>(disk.size());
    char line[64];
    // The expected value is zlib's crc32 of the whole image, printed with 0x in lowercase hex.
    std::snprintf(line, sizeof line, "initrd_crc32=0x%lx",
                  crc32(0, disk.data(), static_cast<uInt>(disk.size())));
    EXPECT_TRUE(has_line(report_of(rec, mem), line));
    rec.hdr.ramdisk_size += 1;  // one byte beyond what is there
    // The size now reaches one byte past the region, so the read fails.
    EXPECT_TRUE(has_line(report_of(rec, mem), "initrd_crc32=unreadable"));
}

TEST(KernelReport, StaleAndKeptRanges) {
    boot::boot_params rec{};
    auto* bytes = reinterpret_cast<uint8_t*>(&rec);
    // A zeroed record has no nonzero byte in either kind of range.
    EXPECT_EQ(stale_nonzero_bytes(rec), 0u);
    EXPECT_EQ(kept_nonzero_bytes(rec), 0u);
    uint32_t stale = 0, kept = 0;
    for (const boot::byte_range& r : boot::stale_ranges) {
        // Every stale range and kept gap is filled with planted_byte; each count must then equal
        // the total length of its ranges.
        std::memset(bytes + r.offset, planted_byte, r.length);
        stale += r.length;
    }
    for (const boot::byte_range& r : kept_gaps) {
        std::memset(bytes + r.offset, planted_byte, r.length);
        kept += r.length;
    }
    EXPECT_EQ(stale_nonzero_bytes(rec), stale);
    EXPECT_EQ(kept_nonzero_bytes(rec), kept);
    // the two kinds do not overlap, and kept gaps hold no field of the record
    for (const boot::byte_range& s : boot::stale_ranges)
        for (const boot::byte_range& k : kept_gaps)
            EXPECT_TRUE(s.offset + s.length <= k.offset || k.offset + k.length <= s.offset);
    rec.hdr.setup_sects = 1;  // a field outside both
    // setup_sects lies in neither kind of range, so neither count moves.
    EXPECT_EQ(stale_nonzero_bytes(rec), stale);
    EXPECT_EQ(kept_nonzero_bytes(rec), kept);
}
