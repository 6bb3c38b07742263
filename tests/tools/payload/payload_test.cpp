// The payload maker on a small linked fixture (fixture.S): relocation extraction, the carried
// ELF and its layout rules, the gzip member and the inflation lead.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bit_lead.h"
#include "payload.h"

using namespace payload;

namespace {

std::vector<uint8_t> read_file(const char* path) {
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f) << path;
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

uint32_t get_u32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void set_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

elf32::file fixture() { return elf32::file(FIXTURE_ELF, read_file(FIXTURE_ELF)); }

// Address of a symbol of the fixture by name.
uint32_t symbol(const elf32::file& elf, const std::string& name) {
    for (uint32_t i = 0; i < elf.sections().size(); i++)
        if (elf.sections()[i].type == elf32::sht_symtab)
            for (const elf32::symbol& s : elf.symbols(i))
                if (s.name == name) return s.value;
    ADD_FAILURE() << "no symbol " << name;
    return 0;
}

template <typename F>
std::string payload_error_of(F&& f) {
    try {
        f();
    } catch (const payload_error& e) {
        return e.message;
    } catch (const elf32::error& e) {
        return e.what();
    }
    return "(no error)";
}

std::vector<uint8_t> gunzip(const std::vector<uint8_t>& gz) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 16 + 15), Z_OK);
    std::vector<uint8_t> out(64 << 20);
    z.next_in = const_cast<Bytef*>(gz.data());
    z.avail_in = static_cast<uInt>(gz.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the gzip member";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

}  // namespace

TEST(RelocationList, ExactlyTheAbsoluteFieldsAscending) {
    elf32::file elf = fixture();
    std::vector<uint32_t> expected;
    for (const char* name : {"reloc_field_code", "reloc_field_rodata", "reloc_field_aligned",
                             "reloc_field_unaligned1", "reloc_field_unaligned2"})
        expected.push_back(symbol(elf, name));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(extract_relocations(elf), expected);
    // the fixture does have unaligned fields, in code and in data
    EXPECT_EQ(std::count_if(expected.begin(), expected.end(), [](uint32_t a) { return a % 4; }), 3);
}

TEST(RelocationList, LinkWithoutRelocationRecordsIsRefused) {
    elf32::file elf(FIXTURE_NORELOCS_ELF, read_file(FIXTURE_NORELOCS_ELF));
    EXPECT_NE(payload_error_of([&] { extract_relocations(elf); }).find("--emit-relocs"),
              std::string::npos);
}

// Kinds of relocation the unpacker cannot apply: the first R_386_32 record of the code is
// rewritten to each and must be refused with a message that says why.
TEST(RelocationList, UnsupportedKindsAreRefused) {
    struct kind_case {
        uint8_t type;
        const char* message;
    };
    const kind_case cases[] = {
        {43, "GOT reference"},         {3, "GOT reference"}, {20, "narrow absolute field"},
        {22, "narrow absolute field"}, {8, "not supported"},
    };
    for (const kind_case& c : cases) {
        std::vector<uint8_t> bytes = read_file(FIXTURE_ELF);
        elf32::file elf(FIXTURE_ELF, bytes);
        bool patched = false;
        for (uint32_t i = 0; i < elf.sections().size() && !patched; i++) {
            const elf32::section& s = elf.sections()[i];
            if (s.type != elf32::sht_rel || !(elf.sections()[s.info].flags & elf32::shf_alloc))
                continue;
            for (uint32_t o = s.offset; o < s.offset + s.size; o += 8)
                if (bytes[o + 4] == 1 && get_u32(&bytes[o + 4]) >> 8 != 0) {
                    bytes[o + 4] = c.type;
                    patched = true;
                    break;
                }
        }
        ASSERT_TRUE(patched);
        elf32::file broken(FIXTURE_ELF, bytes);
        EXPECT_NE(payload_error_of([&] { extract_relocations(broken); }).find(c.message),
                  std::string::npos)
            << int(c.type);
    }
}

TEST(Payload, GzipMemberAndInflatedData) {
    elf32::file elf = fixture();
    built_payload p = make_payload(elf);
    const std::vector<uint8_t>& gz = p.gz;
    ASSERT_GE(gz.size(), 18u);
    const uint8_t header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
    EXPECT_EQ(0, std::memcmp(gz.data(), header, sizeof header));

    std::vector<uint8_t> data = gunzip(gz);  // zlib checks the CRC-32 trailer
    EXPECT_EQ(get_u32(&gz[gz.size() - 4]), data.size());
    EXPECT_EQ(p.isize, data.size());
    EXPECT_EQ(get_u32(&gz[gz.size() - 8]), crc32(0, data.data(), static_cast<uInt>(data.size())));

    // carried ELF (segments only, no section table), then the list: zero, then ascending entries
    std::vector<uint32_t> relocs = extract_relocations(elf);
    ASSERT_EQ(p.reloc_count, relocs.size());
    ASSERT_EQ(data.size(), p.elf_size + 4 * (relocs.size() + 1));
    EXPECT_EQ(get_u32(data.data()), 0x464c457fu);
    EXPECT_EQ(get_u32(&data[32]), 0u) << "section table offset cleared";
    EXPECT_EQ(get_u32(&data[p.elf_size]), 0u);
    for (size_t i = 0; i < relocs.size(); i++)
        EXPECT_EQ(get_u32(&data[p.elf_size + 4 * (i + 1)]), relocs[i]);
    // the segments' bytes are those of the linked file
    const std::span<const uint8_t> linked = elf.bytes();
    for (const elf32::segment& s : elf.segments())
        EXPECT_TRUE(std::equal(linked.begin() + s.offset, linked.begin() + s.offset + s.filesz,
                               data.begin() + s.offset));

    std::string ld = linker_fragment(p);
    char expect[96];
    std::snprintf(expect, sizeof expect, "payload_isize = 0x%x;\npayload_max_lead = 0x%llx;\n",
                  p.isize, static_cast<unsigned long long>(p.max_lead));
    EXPECT_NE(ld.find(expect), std::string::npos) << ld;
}

// The layout rules, each broken in the carried fixture's program headers.
TEST(Payload, LayoutRulesAreEnforced) {
    elf32::file linked = fixture();
    std::vector<uint32_t> relocs = extract_relocations(linked);
    const std::vector<uint8_t> good = trim_elf(linked);
    elf32::file carried("carried.elf", good);
    ASSERT_EQ(carried.segments().size(), 2u);
    const uint32_t ph0 = carried.header().phoff, ph1 = ph0 + 32;
    const elf32::segment s0 = carried.segments()[0], s1 = carried.segments()[1];
    const uint32_t list = static_cast<uint32_t>(good.size());
    EXPECT_EQ(payload_error_of([&] { check_layout(carried, list, relocs); }), "(no error)");

    struct layout_case {
        const char* name;
        uint32_t at;  // file offset of the u32 to change (0: none)
        uint32_t value;
        uint32_t list_offset;
        const char* message;
    };
    const layout_case cases[] = {
        {"first segment not at 0x200000", ph0 + 12, 0x300000, list, "first loadable segment"},
        {"entry not the first byte", 24, 0x80200004, list, "is not the first byte"},
        {"virtual not physical + 0x80000000", ph1 + 8, s1.vaddr + 0x1000, list, "virtual address"},
        {"destination above file offset", ph1 + 12, s1.offset + 0x200000 - 0x1000 + 0x2000, list,
         "above its file offset"},
        {"destination reaches a later segment", ph0 + 16, s1.offset + 1, list,
         "file bytes of segment 1"},
        {"destination reaches the list", 0, 0, s1.offset - 0x1000 + s1.filesz - 1,
         "relocation list"},
        {"segment below 0x200000", ph1 + 12, 0x1ff000, list, "linked below"},
    };
    for (const layout_case& c : cases) {
        std::vector<uint8_t> bytes = good;
        if (c.at) set_u32(bytes, c.at, c.value);
        if (c.at == ph0 + 16)  // memory size grows with the file size
            set_u32(bytes, ph0 + 20, c.value);
        if (c.at == ph1 + 12)  // keep virtual = physical + offset where only physical moves
            set_u32(bytes, ph1 + 8, c.value + 0x80000000);
        elf32::file e("damaged.elf", bytes);
        EXPECT_NE(payload_error_of([&] { check_layout(e, c.list_offset, relocs); }).find(c.message),
                  std::string::npos)
            << c.name;
    }
    (void)s0;

    // a relocation that names bytes outside every segment's file data (the zero-filled tail)
    std::vector<uint32_t> outside = relocs;
    outside.push_back(s1.vaddr + s1.filesz - 3);
    EXPECT_NE(payload_error_of([&] { check_layout(carried, list, outside); }).find("not inside"),
              std::string::npos);
}

TEST(Payload, DamagedMembersAreRefused) {
    std::vector<uint8_t> data(200000);
    std::mt19937 rng(7);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i % 251 < 200 ? i % 13 : rng());
    const std::vector<uint8_t> gz = gzip_member(data, 12);
    std::vector<uint8_t> out;
    EXPECT_NO_THROW(simulate_max_lead(gz, 1, 0, &out));
    EXPECT_EQ(out, data);

    struct damage_case {
        const char* name;
        void (*damage)(std::vector<uint8_t>&);
        const char* message;
    };
    const damage_case cases[] = {
        {"not gzip", [](std::vector<uint8_t>& g) { g[1] = 0x8c; }, "not a gzip member"},
        {"flags set", [](std::vector<uint8_t>& g) { g[3] = 8; }, "flags"},
        {"CRC-32 wrong", [](std::vector<uint8_t>& g) { g[g.size() - 8] ^= 1; }, "CRC-32"},
        {"ISIZE short", [](std::vector<uint8_t>& g) { g[g.size() - 4] -= 1; }, "longer than ISIZE"},
        {"ISIZE long", [](std::vector<uint8_t>& g) { g[g.size() - 4] += 1; }, "ISIZE"},
        {"deflate cut short", [](std::vector<uint8_t>& g) { g.erase(g.end() - 108, g.end() - 8); },
         "ends early"},
        {"deflate damaged",
         [](std::vector<uint8_t>& g) {
             g[12] = 0xff;
             g[13] = 0xff;
         },
         ""},
    };
    for (const damage_case& c : cases) {
        std::vector<uint8_t> bad = gz;
        c.damage(bad);
        EXPECT_NE(payload_error_of([&] { simulate_max_lead(bad, 1, 0); }).find(c.message),
                  std::string::npos)
            << c.name;
        EXPECT_NE(payload_error_of([&] { simulate_max_lead(bad, 1, 0); }), "(no error)") << c.name;
    }
}

// The lead is what in-place inflation needs: for data that compresses well the output runs far
// ahead of the input, for data that does not it hardly runs ahead at all. The build's measure
// (1-byte input steps, output unbounded) is never below what 1-byte output steps show (they miss
// the worst states, see ExactOnAPageBoundary), and coarser input steps never see more than it.
TEST(Payload, InflationLead) {
    std::vector<uint8_t> zeros(1 << 20);
    std::vector<uint8_t> gz = gzip_member(zeros, 12);
    uint64_t lead = simulate_max_lead(gz, 1, 0);
    EXPECT_GT(lead, zeros.size() - gz.size());
    EXPECT_LE(lead, zeros.size());

    std::vector<uint8_t> noise(1 << 18);
    std::mt19937 rng(1);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    gz = gzip_member(noise, 12);
    lead = simulate_max_lead(gz, 1, 0);
    EXPECT_LT(lead, 64u) << "stored data: output never far ahead of input";

    std::vector<uint8_t> mixed(300000 + noise.size());  // zeros, then noise
    std::copy(noise.begin(), noise.end(), mixed.begin() + 300000);
    gz = gzip_member(mixed, 12);
    uint64_t build = simulate_max_lead(gz, 1, 0);
    EXPECT_GE(build, simulate_max_lead(gz, 1, 1));
    for (size_t step : {64u, 4096u, 0u}) EXPECT_LE(simulate_max_lead(gz, step, 0), build) << step;
}

namespace {

// Deflate data written by hand, a bit at a time (RFC 1951: fields least significant bit first,
// Huffman codes most significant bit first).
class bit_writer {
public:
    void field(uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; i++) bit((value >> i) & 1);
    }
    void code(uint32_t value, unsigned n) {
        while (n--) bit((value >> n) & 1);
    }
    std::vector<uint8_t> bytes() const { return out_; }

private:
    void bit(uint32_t b) {
        if (pos_ % 8 == 0) out_.push_back(0);
        out_.back() |= static_cast<uint8_t>(b << (pos_ % 8));
        pos_++;
    }
    std::vector<uint8_t> out_;
    size_t pos_ = 0;
};

std::vector<uint8_t> member_of(const std::vector<uint8_t>& deflated,
                               const std::vector<uint8_t>& data) {
    std::vector<uint8_t> gz = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    // Room first: GCC 12 takes the copy on growth for a read past the header.
    gz.reserve(gz.size() + deflated.size() + 8);
    gz.insert(gz.end(), deflated.begin(), deflated.end());
    uint32_t crc = crc32(0, data.data(), static_cast<uInt>(data.size()));
    for (uint32_t v : {crc, static_cast<uint32_t>(data.size())})
        for (int i = 0; i < 4; i++) gz.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return gz;
}

// One block of fixed codes: 'A', 16 matches of 258 bytes and one of 7 (distance 1), end of
// block. The output runs furthest ahead of the input, by 0x1001 bytes, after the last match,
// whose bits end one bit short of a byte's end; the end-of-block code needs the byte after it.
std::vector<uint8_t> page_boundary_member() {
    bit_writer w;
    w.field(1, 1);          // last block
    w.field(1, 2);          // fixed codes
    w.code(0x30 + 'A', 8);  // literal 'A'
    for (int i = 0; i < 16; i++) {
        w.code(0xc0 + 5, 8);  // length 258 (symbol 285)
        w.code(0, 5);         // distance 1
    }
    w.code(261 - 256, 7);  // length 7
    w.code(0, 5);          // distance 1
    w.code(0, 7);          // end of block
    return member_of(w.bytes(), std::vector<uint8_t>(1 + 16 * 258 + 7, 'A'));
}

// Inflates the member the way the loader does, in one buffer: its output from the buffer's
// start, the member `distance` bytes above it, zlib given all of it at once and asked to
// finish. True when zlib reached the end of the stream with exactly the data the member holds
// and the trailer after the stream is still intact.
bool inflates_in_place(const std::vector<uint8_t>& gz, size_t distance) {
    const uint32_t isize = get_u32(&gz[gz.size() - 4]);
    const std::vector<uint8_t> data = gunzip(gz);
    std::vector<uint8_t> buffer(std::max<size_t>(distance + gz.size(), isize));
    std::copy(gz.begin(), gz.end(), buffer.begin() + static_cast<ptrdiff_t>(distance));
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = buffer.data() + distance + 10;
    z.avail_in = static_cast<uInt>(gz.size() - 10);
    z.next_out = buffer.data();
    z.avail_out = isize;
    const int r = inflate(&z, Z_FINISH);
    const bool trailer_intact = z.avail_in == 8 && std::equal(gz.end() - 8, gz.end(), z.next_in);
    inflateEnd(&z);
    return r == Z_STREAM_END && trailer_intact && z.total_out == isize &&
           std::equal(data.begin(), data.end(), buffer.begin());
}

}  // namespace

// The lead the build takes is that of a decoder written from the format alone, which reads the
// bit position after every symbol; members of every block kind, and the kernel payload.
TEST(InflationLead, EqualsTheLeadFromTheBitPosition) {
    std::mt19937 rng(5);
    std::vector<uint8_t> noise(1 << 17);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> zeros_then_noise(300000 + noise.size());
    std::copy(noise.begin(), noise.end(), zeros_then_noise.end() - noise.size());
    std::vector<uint8_t> text;
    for (int i = 0; text.size() < 200000; i++) {
        std::string line = "entry " + std::to_string(i * 7919 % 4099) + " of the map\n";
        text.insert(text.end(), line.begin(), line.end());
    }

    struct member_case {
        const char* name;
        std::vector<uint8_t> gz;
    };
    const member_case cases[] = {
        {"kernel payload (zopfli)", make_payload(fixture()).gz},
        {"kernel payload (libdeflate)", make_payload(fixture(), 0).gz},
        {"zeros", gzip_member(std::vector<uint8_t>(1 << 20), 12)},
        {"noise (stored blocks)", gzip_member(noise, 12)},
        {"zeros then noise", gzip_member(zeros_then_noise, 12)},
        {"text", gzip_member(text, 12)},
        {"text (zopfli)", gzip_wrap(deflate_zopfli(text, 3), text)},
        {"fixed codes by hand", page_boundary_member()},
    };
    for (const member_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bit_lead::result expected = bit_lead::inflate(c.gz.data() + 10, c.gz.size() - 18, 10);
        std::vector<uint8_t> data;
        EXPECT_EQ(max_inflation_lead(c.gz, &data), expected.max_lead);
        EXPECT_EQ(data, expected.data);
    }
    const built_payload p = make_payload(fixture());
    EXPECT_EQ(p.max_lead, bit_lead::inflate(p.gz.data() + 10, p.gz.size() - 18, 10).max_lead);
}

// A member whose lead is one byte past a page: 0x1001. A measure a byte short (0x1000, as the
// simulation with 1-byte output steps gives here) rounds up to a page too little. In place, the
// member inflates with its first byte 0x1001 bytes above the output, and not 0x1000 bytes
// above: there the last match overwrites the byte holding the end-of-block code before zlib
// reads it.
TEST(InflationLead, ExactOnAPageBoundary) {
    const std::vector<uint8_t> gz = page_boundary_member();
    EXPECT_EQ(bit_lead::inflate(gz.data() + 10, gz.size() - 18, 10).max_lead, 0x1001u);
    EXPECT_EQ(max_inflation_lead(gz), 0x1001u);
    EXPECT_EQ(simulate_max_lead(gz, 1, 1), 0x1000u)
        << "the member no longer shows the short measure";
    EXPECT_TRUE(inflates_in_place(gz, 0x1001));
    EXPECT_FALSE(inflates_in_place(gz, 0x1000));
}

// Both encoders must give deflate data that inflates to the input, for inputs that drive them
// into different block kinds (stored, fixed, dynamic, long matches); the choice keeps the smaller
// member, reports the encoder that made it (its bytes equal a second, separate encoding: the
// choice is repeatable) and gives zopfli nothing above the bound.
TEST(GzipMember, BothEncodersRoundTripAndTheSmallerIsKept) {
    std::mt19937 rng(3);
    std::vector<uint8_t> noise(5000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> text;
    for (int i = 0; text.size() < 20000; i++) {
        std::string line = "line " + std::to_string(i * 7919 % 1000) + " of the table\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    std::vector<uint8_t> zeros_then_noise(70000 + noise.size());
    std::copy(noise.begin(), noise.end(), zeros_then_noise.end() - noise.size());

    struct input_case {
        const char* name;
        std::vector<uint8_t> data;
    };
    const input_case cases[] = {
        {"empty", {}},
        {"one byte", {0x5a}},
        {"kernel payload", gunzip(make_payload(fixture(), 0).gz)},
        {"noise", noise},
        {"text", text},
        {"zeros then noise", zeros_then_noise},
    };
    for (const input_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> by_libdeflate = gzip_member(c.data, 12);
        const std::vector<uint8_t> by_zopfli = gzip_wrap(deflate_zopfli(c.data, 5), c.data);
        EXPECT_EQ(gunzip(by_libdeflate), c.data);
        EXPECT_EQ(gunzip(by_zopfli), c.data);
        std::vector<uint8_t> checked;
        EXPECT_NO_THROW(simulate_max_lead(by_zopfli, 1, 0, &checked));
        EXPECT_EQ(checked, c.data);

        const chosen_member chosen = smallest_gzip_member(c.data);
        EXPECT_EQ(gunzip(chosen.gz), c.data);
        const std::vector<uint8_t> expected =
            chosen.encoder == deflate_encoder::zopfli
                ? gzip_wrap(deflate_zopfli(c.data, zopfli_iterations(c.data.size())), c.data)
                : by_libdeflate;
        EXPECT_EQ(chosen.gz, expected) << encoder_name(chosen.encoder);
        EXPECT_LE(chosen.gz.size(), by_libdeflate.size());

        if (!c.data.empty()) {
            const chosen_member bounded = smallest_gzip_member(c.data, c.data.size() - 1);
            EXPECT_EQ(bounded.encoder, deflate_encoder::libdeflate);
            EXPECT_EQ(bounded.gz, by_libdeflate);
        }
    }
}

// Kernel code is where zopfli pays: on the fixture's payload it is chosen and the built payload
// carries its member, whose lead is the one reported.
TEST(GzipMember, PayloadTakesZopfliWhenSmaller) {
    const elf32::file elf = fixture();
    const built_payload by_libdeflate = make_payload(elf, 0);
    const built_payload chosen = make_payload(elf);
    EXPECT_EQ(by_libdeflate.encoder, deflate_encoder::libdeflate);
    EXPECT_EQ(chosen.encoder, deflate_encoder::zopfli);
    EXPECT_LT(chosen.gz.size(), by_libdeflate.gz.size());
    EXPECT_EQ(gunzip(chosen.gz), gunzip(by_libdeflate.gz));
    EXPECT_EQ(chosen.max_lead, simulate_max_lead(chosen.gz, 1, 0));
}

TEST(ElfReader, MalformedFilesAreRefused) {
    const std::vector<uint8_t> good = read_file(FIXTURE_ELF);
    struct elf_case {
        const char* name;
        size_t at;
        uint32_t value;
        size_t truncate;
        const char* message;
    };
    const elf_case cases[] = {
        {"magic", 0, 0x464c457e, 0, "not an ELF file"},
        {"64-bit", 4, 0x00010102, 0, "32-bit little-endian"},
        {"phnum beyond the file", 44, 0x00200000 | 0xffff, 0, "program header table"},
        {"short file", 0, 0, 40, "not an ELF file"},
        {"section table cut off", 0, 0, 0x1100, "section header table"},
    };
    for (const elf_case& c : cases) {
        std::vector<uint8_t> bytes = good;
        if (c.truncate)
            bytes.resize(c.truncate);
        else
            set_u32(bytes, c.at, c.value);
        EXPECT_NE(payload_error_of([&] { elf32::file e("damaged.elf", bytes); }).find(c.message),
                  std::string::npos)
            << c.name;
    }
}
