// unpack_kernel and its steps on the fake machine: a payload inflated, placed and relocated;
// every damaged payload stopped with its message and nothing written outside the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <boot/boot_params.h>

#include "console.h"
#include "fake_machine.h"
#include "gunzip.h"
#include "heap.h"
#include "payload_builder.h"
#include "unpack.h"

namespace {

using payload::bytes;

// The fake machine's layout for these tests: the boot record, the output, the compressed payload
// and the decoder's heap, each in its own range of the work area.
constexpr uint32_t record_addr = fake::work_area;
constexpr uint32_t output_addr = fake::work_area + 0x200000;
constexpr uint32_t payload_addr = fake::work_area + 0x800000;
constexpr uint32_t heap_addr = fake::work_area + 0xc00000;
// Each side of the output gets a band this many bytes long, filled with guard_byte, so any stray
// write shows up as a changed byte.
constexpr uint32_t guard = 0x1000;
constexpr uint8_t guard_byte = 0xa5;

// Output offsets of the 32-bit fields the kernel's relocation list names. Two of them are not
// 4-byte aligned, and 0x1ffa lies near the image's end.
const std::vector<uint32_t> default_fields = {0x10, 0x23, 0x101, 0x1ffa};

// Each test starts from a reset fake machine and a zeroed boot record in text mode 3 at 80x25, so
// a halt message lands where trimmed() reads it.
class loader_unpack : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        record = reinterpret_cast<boot::boot_params*>(fake::at(record_addr));
        std::memset(record, 0, sizeof *record);
        record->screen.video_mode = 3;
        record->screen.video_cols = 80;
        record->screen.video_lines = 25;
    }

    // Runs unpack_kernel; returns the message on the screen when it halted, "" otherwise.
    std::string run(const bytes& gz, uint32_t output_length, uint32_t output = output_addr,
                    uint32_t heap = heap_addr) {
        // The payload must be copied in before the guard bands are filled. run() may be called
        // with a different output, and the guard bands are filled around that output.
        std::memcpy(fake::at(payload_addr), gz.data(), gz.size());
        guarded_output = output;
        guarded_length = output_length;
        std::memset(fake::at(output - guard), guard_byte, output_length + 2 * guard);
        // The zero word overwrites the 4 guard bytes just below the output. outside_untouched()
        // then stops its lower check 4 bytes short.
        if (zero_below_output) std::memset(fake::at(output - 4), 0, 4);
        try {
            // entry is written only when unpack_kernel returns. After a halt it keeps its earlier
            // value.
            entry = unpack_kernel(record_addr, heap, payload_addr, static_cast<uint32_t>(gz.size()),
                                  output, output_length);
        } catch (const fake::halted&) {
            return halt_message();
        }
        return "";
    }

    // The fatal frame puts the message on row 2 and the halt notice two rows below its end
    // (three when the message ends in a new line).
    std::string halt_message() const {
        // Reading row 2 also checks that the halt notice follows on row 4 or 5, so a message with
        // no halt notice fails the test.
        std::string row = trimmed(2);
        EXPECT_TRUE(trimmed(4) == " -- System halted" || trimmed(5) == " -- System halted")
            << "message: " << row;
        return row;
    }

    std::string trimmed(uint32_t y) const {
        // The colour text buffer at 0xb8000, 80 cells a row. Trailing NULs and blanks are
        // stripped, so an empty row reads as "".
        std::string row = fake::screen_row(0xb8000, 80, y);
        while (!row.empty() && (row.back() == '\0' || row.back() == ' ')) row.pop_back();
        return row;
    }

    // Bytes outside [output, output + length + slack) still hold the guard pattern.
    bool outside_untouched(uint32_t slack = 0) const {
        auto clean = [](uint32_t from, uint32_t to) {
            for (uint32_t a = from; a < to; ++a)
                if (*fake::at(a) != guard_byte) return false;
            return true;
        };
        // The upper band starts slack bytes past the output's end. A relocated field at the very
        // end writes up to 4 bytes there.
        const uint32_t end = guarded_output + guarded_length;
        return clean(guarded_output - guard, guarded_output - (zero_below_output ? 4 : 0)) &&
               clean(end + slack, end + guard);
    }

    boot::boot_params* record = nullptr;
    uint32_t entry = 0;
    uint32_t guarded_output = 0, guarded_length = 0;
    // A zero word just below the output: a relocation walk that ran past the output's start
    // would take it for the list's leading zero and return as if all went well.
    bool zero_below_output = false;
};

// delta is how far the output lies from the link address. Every byte outside a listed field must
// equal the placed image. Each field must hold its placed value plus delta, read unaligned where
// it lies. The decoder's heap must end with no live blocks, and every borrow of %gs must be
// returned. Success writes to no port.
TEST_F(loader_unpack, places_segments_and_relocates_every_listed_field) {
    const auto k = payload::make_kernel(default_fields);
    ASSERT_EQ(run(payload::gzip(k.image), static_cast<uint32_t>(k.image.size())), "");
    EXPECT_EQ(entry, output_addr);
    const uint32_t delta = output_addr - payload::phys_base;
    const uint8_t* out = fake::at(output_addr);
    for (uint32_t i = 0; i < k.placed.size(); ++i) {
        const bool in_field = std::any_of(default_fields.begin(), default_fields.end(),
                                          [i](uint32_t f) { return i >= f && i < f + 4; });
        if (!in_field) ASSERT_EQ(out[i], k.placed[i]) << "offset " << i;
    }
    for (uint32_t f : default_fields)  // 0x23 and 0x101 are not 4-byte aligned
        EXPECT_EQ(payload::get32(out + f), payload::get32(&k.placed[f]) + delta) << "field " << f;
    EXPECT_TRUE(outside_untouched());
    EXPECT_EQ(heap_live_count, 0u);
    EXPECT_EQ(fake::state().gs_borrowed, 0);
    EXPECT_GT(fake::state().gs_borrows, 0);
    EXPECT_TRUE(fake::state().ports.empty()) << "success prints nothing";
}

// The gzip header carries the optional file name. The decoder must step over its zero-terminated
// text to reach the deflate data.
TEST_F(loader_unpack, file_name_is_skipped) {
    const auto k = payload::make_kernel(default_fields);
    EXPECT_EQ(
        run(payload::gzip(k.image, {.fname = "kernel.bin"}), static_cast<uint32_t>(k.image.size())),
        "");
}

// map_fixed fails when the range is already in use in this process, and then the test is skipped.
// With the output at the link address, delta is 0 and the output must equal the placed image byte
// for byte, fields included.
TEST_F(loader_unpack, loaded_at_link_address_nothing_is_relocated) {
    if (!fake::map_fixed(payload::phys_base - guard, 0x10000 + 2 * guard))
        GTEST_SKIP() << "0x200000 is taken in this process";
    const auto k = payload::make_kernel(default_fields);
    ASSERT_EQ(
        run(payload::gzip(k.image), static_cast<uint32_t>(k.image.size()), payload::phys_base), "");
    EXPECT_EQ(0, std::memcmp(fake::at(payload::phys_base), k.placed.data(), k.placed.size()));
}

// One relocation entry placed just inside or just outside the output. The walk must accept both
// ends inclusively and refuse one byte beyond either end.
struct relocation_bound_case {
    const char* name;
    bool from_end;   // offset counts from the output's end, else from its start
    int32_t offset;  // the entry names this output offset
    bool passes;
};

class loader_relocation_bound : public loader_unpack,
                                public ::testing::WithParamInterface<relocation_bound_case> {};

TEST_P(loader_relocation_bound, inclusive_range_of_the_output) {
    const auto& c = GetParam();
    // The length comes from a kernel with one extra entry of value 0. That gives an image of the
    // same size as the real one, so the target can be computed before the real entry is known.
    const uint32_t length =
        static_cast<uint32_t>(payload::make_kernel(default_fields, {0}).image.size());
    // For example, at_end gives target == length and one_above_end gives length + 1. The entry
    // then names virt_base plus that offset.
    const uint32_t target = (c.from_end ? length : 0) + c.offset;
    // The entry is appended last, so it is the first one the backward walk meets.
    const auto k = payload::make_kernel(default_fields, {payload::virt_base + target});
    const std::string message = run(payload::gzip(k.image), length);
    if (c.passes) {
        EXPECT_EQ(message, "");
        // An accepted entry at offset length adds delta to 4 bytes that lie wholly past the
        // output. Only the band beyond those 4 bytes must stay intact.
        EXPECT_TRUE(outside_untouched(4));  // a field at the very end spans 4 bytes past it
    } else {
        EXPECT_EQ(message, "32-bit relocation outside of kernel!");
        EXPECT_TRUE(outside_untouched());
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, loader_relocation_bound,
    ::testing::Values(relocation_bound_case{"at_start", false, 0, true},
                      relocation_bound_case{"one_below_start", false, -1, false},
                      relocation_bound_case{"at_end", true, 0, true},
                      relocation_bound_case{"one_above_end", true, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A payload spoiled one way, and the message it must stop with.
struct damage_case {
    // make builds the damaged payload from a good kernel. It may also change the output length
    // passed to unpack_kernel, so the inflated size and the room given disagree.
    const char* name;
    const char* message;
    bytes (*make)(const payload::kernel& k, uint32_t& output_length);
    bool zero_below_output = false;
};

// The undamaged gzip of the image, the starting point of most cases.
bytes plain(const payload::kernel& k) { return payload::gzip(k.image); }

// clang-format off
const damage_case damage_cases[] = {
    {"shorter_than_header", "Not a gzip file",
     [](const payload::kernel& k, uint32_t&) {
         auto b = plain(k);
         // Nine bytes: one short of gzip's 10-byte fixed header.
         b.resize(9);
         return b;
     }},
    {"wrong_magic", "Not a gzip file",
     [](const payload::kernel& k, uint32_t&) { auto b = plain(k); b[1] = 0x8c; return b; }},
    {"not_deflate", "Not a gzip file",
     [](const payload::kernel& k, uint32_t&) { auto b = plain(k); b[2] = 7; return b; }},
    {"file_name_runs_to_end", "header error",
     [](const payload::kernel&, uint32_t&) {
         // A fixed header whose FLG byte sets FNAME, followed by the name "ker" with no
         // terminating zero before the input ends.
         bytes b = {0x1f, 0x8b, 8, 0x08, 0, 0, 0, 0, 2, 3, 'k', 'e', 'r'};
         return b;
     }},
    {"truncated_in_deflate_data", "read error",
     [](const payload::kernel& k, uint32_t&) {
         auto b = plain(k);
         // Cut at half, the input ends inside the deflate stream, before the final block.
         b.resize(b.size() / 2);
         return b;
     }},
    {"truncated_in_trailer", "read error",
     [](const payload::kernel& k, uint32_t&) {
         auto b = plain(k);
         // Dropping 3 of the 8 trailer bytes (CRC-32 and size) leaves the size field incomplete.
         b.resize(b.size() - 3);
         return b;
     }},
    {"damaged_block_type", "uncompression error",
     [](const payload::kernel& k, uint32_t&) {
         auto b = plain(k);
         // With no optional header fields, byte 10 is the first deflate byte. Its bits 1 and 2
         // hold the first block's type.
         b[10] |= 0x06;  // first block's type 3: reserved
         return b;
     }},
    {"crc_mismatch", "uncompression error",
     [](const payload::kernel& k, uint32_t&) { return payload::gzip(k.image, {.crc_xor = 1}); }},
    {"size_field_mismatch", "uncompression error",
     [](const payload::kernel& k, uint32_t&) { return payload::gzip(k.image, {.isize_delta = 1}); }},
    {"inflates_beyond_output", "uncompression error",
     [](const payload::kernel& k, uint32_t& length) {
         // The data inflates to 16 bytes more than the room given. The decoder must stop rather
         // than write past the end, and the guard check confirms it.
         length -= 16;
         return plain(k);
     }},
    {"inflates_short_of_output", "uncompression error",
     [](const payload::kernel& k, uint32_t& length) {
         // The data ends 16 bytes short of the stated length, and that must be refused too.
         length += 16;
         return plain(k);
     }},
    {"not_elf", "Kernel is not a valid ELF file",
     [](const payload::kernel& k, uint32_t&) {
         auto img = k.image;
         // Index 1 is the 'E' of the ELF magic "\x7fELF".
         img[1] = 'e';
         return payload::gzip(img);
     }},
    {"too_many_program_headers", "Failed to allocate space for phdrs",
     [](const payload::kernel& k, uint32_t&) {
         auto img = k.image;
         // Bytes 44 and 45 hold the ELF32 header's program header count, little-endian.
         img[44] = 0, img[45] = 0x04;  // 1024 entries: 32 KiB, the whole heap
         return payload::gzip(img);
     }},
    {"program_headers_beyond_data", "Kernel is not a valid ELF file",
     [](const payload::kernel& k, uint32_t&) {
         auto img = k.image;
         // Offset 28 is the program header table's file offset. Placed 40 bytes before the end,
         // the first 32-byte entry fits, but the second would run 24 bytes past the data.
         payload::put32(img, 28, static_cast<uint32_t>(img.size()) - 40);
         return payload::gzip(img);
     }},
    {"segment_destination_beyond_output", "Kernel is not a valid ELF file",
     [](const payload::kernel& k, uint32_t&) {
         auto img = k.image;
         // After the 52-byte ELF32 header, entries are 32 bytes each, so 52 + 64 starts the third
         // entry. Field offset 12 in an entry is its physical address.
         payload::put32(img, 52 + 64 + 12, payload::phys_base + 0x10000);  // second PT_LOAD
         return payload::gzip(img);
     }},
    {"segment_source_beyond_data", "Kernel is not a valid ELF file",
     [](const payload::kernel& k, uint32_t&) {
         auto img = k.image;
         // Field offset 16 in an entry is its file size. 0x100000 bytes run past the inflated
         // image.
         payload::put32(img, 52 + 64 + 16, 0x100000);  // second PT_LOAD's file size
         return payload::gzip(img);
     }},
    {"segment_below_link_address", "Kernel is not a valid ELF file",
     [](const payload::kernel& k, uint32_t&) {
         auto img = k.image;
         // The first entry's physical address, placed one page below the link address.
         payload::put32(img, 52 + 12, payload::phys_base - 0x1000);
         return payload::gzip(img);
     }},
    {"relocation_list_without_leading_zero", "32-bit relocation outside of kernel!",
     [](const payload::kernel&, uint32_t& length) {
         // One segment lands over the ELF header, so once placed every word of the output
         // names the output's last word: the backward walk meets no zero inside the output.
         length = 0x2000;
         // A hand-built 8 KiB image: the header's table offset is 52 and its count 1, giving one
         // entry. The entry's fields in order are type 1, file offset 0x1000, virtual and physical
         // address, file and memory size 0x1000, flags and alignment. The file's second page is
         // copied over the output's first. The case sets zero_below_output, so a walk that ran
         // below the output would find a zero and succeed instead of stopping with the expected
         // message.
         bytes img(length);
         for (size_t i = 0; i < img.size(); i += 4)
             payload::put32(img, i, payload::virt_base + length - 4);
         img[0] = 0x7f, img[1] = 'E', img[2] = 'L', img[3] = 'F';
         payload::put32(img, 28, 52);
         img[44] = 1, img[45] = 0;
         const uint32_t segment[8] = {1, 0x1000, payload::virt_base, payload::phys_base,
                                      0x1000, 0x1000, 5, 0x1000};
         for (int i = 0; i < 8; ++i) payload::put32(img, 52 + 4 * i, segment[i]);
         return payload::gzip(img);
     },
     true},
};
// clang-format on

class loader_damaged_payload : public loader_unpack,
                               public ::testing::WithParamInterface<damage_case> {};

// Every damage case must halt exactly once, with its own message, and leave both guard bands
// intact. The relocation case's lower band is 4 bytes shorter because of the zero word.
TEST_P(loader_damaged_payload, stops_and_writes_nothing_outside) {
    const auto k = payload::make_kernel(default_fields);
    uint32_t length = static_cast<uint32_t>(k.image.size());
    const bytes gz = GetParam().make(k, length);
    zero_below_output = GetParam().zero_below_output;
    EXPECT_EQ(run(gz, length), GetParam().message);
    EXPECT_EQ(fake::state().halts, 1);
    EXPECT_TRUE(outside_untouched());
}

INSTANTIATE_TEST_SUITE_P(cases, loader_damaged_payload, ::testing::ValuesIn(damage_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Moving the output by 0x1000 leaves it 4 KiB but not 8 KiB aligned.
TEST_F(loader_unpack, output_must_be_8k_aligned) {
    const auto k = payload::make_kernel(default_fields);
    EXPECT_EQ(
        run(payload::gzip(k.image), static_cast<uint32_t>(k.image.size()), output_addr + 0x1000),
        "Destination address inappropriately aligned");
}

// Only the heap argument is changed here, yet the run stops with this message, so the limit check
// covers the heap's address.
TEST_F(loader_unpack, heap_above_limit_is_refused) {
    const auto k = payload::make_kernel(default_fields);
    EXPECT_EQ(
        run(payload::gzip(k.image), static_cast<uint32_t>(k.image.size()), output_addr, 0x78000000),
        "Destination address too large");
}

// Everything from offset 0x40 is filled with 0x5a, the sentinel is nonzero and the mode is 7.
// After a successful run, each byte in boot::stale_ranges must be zero and every other byte must
// still be 0x5a, a 4-byte scratch area excepted. Mode 7 must still select the monochrome buffer
// and CRTC port. This shows the mode was not among the fields cleared before the console read it.
TEST_F(loader_unpack, stale_fields_cleared_before_the_screen_is_read) {
    auto* raw = reinterpret_cast<uint8_t*>(record);
    std::memset(raw + 0x40, 0x5a, sizeof *record - 0x40);
    record->sentinel = 0xff;
    record->screen.video_mode = 7;
    const auto k = payload::make_kernel(default_fields);
    ASSERT_EQ(run(payload::gzip(k.image), static_cast<uint32_t>(k.image.size())), "");
    // One flag per record byte. The record must fit in 4096 bytes for this to be in range.
    bool stale[4096] = {};
    for (const auto& r : boot::stale_ranges)
        for (uint32_t i = 0; i < r.length; ++i) stale[r.offset + i] = true;
    for (uint32_t i = 0x40; i < sizeof *record; ++i) {
        if (i >= 0x1e4 && i < 0x1e8) continue;  // scratch
        ASSERT_EQ(raw[i], stale[i] ? 0 : 0x5a) << "record offset " << std::hex << i;
    }
    EXPECT_EQ(console_vram_base, vram_mono);
    EXPECT_EQ(console_crtc_port, crtc_mono);
    EXPECT_EQ(console_lines, 25u);
    EXPECT_EQ(console_cols, 80u);
}

// With the sentinel zero, clear_stale_boot_fields must leave every byte from 0x40 on as it was.
// The byte at 0x1ef is not checked.
TEST_F(loader_unpack, zero_sentinel_keeps_the_record) {
    auto* raw = reinterpret_cast<uint8_t*>(record);
    std::memset(raw + 0x40, 0x5a, sizeof *record - 0x40);
    record->sentinel = 0;
    clear_stale_boot_fields(record_addr);
    for (uint32_t i = 0x40; i < sizeof *record; ++i)
        if (i != 0x1ef) ASSERT_EQ(raw[i], 0x5a) << std::hex << i;
}

// The decoder's two allocations, each refused in turn.
TEST_F(loader_unpack, decoder_memory_exhaustion) {
    // gunzip_payload is called directly, so the record pointer and the console are set up here, as
    // unpack_kernel would have done, for the halt message to reach the screen.
    const auto k = payload::make_kernel(default_fields);
    const bytes gz = payload::gzip(k.image);
    std::memcpy(fake::at(payload_addr), gz.data(), gz.size());
    boot_record_ptr = record_addr;
    console_setup();
    struct {
        uint32_t room;
        const char* message;
    } cases[] = {{16, "Out of memory while allocating z_stream"},
                 {200, "Out of memory while allocating workspace"}};
    for (const auto& c : cases) {
        // The 80x25 screen has 2 bytes per cell. Clearing it and the cursor keeps the previous
        // case's message from being read again.
        std::memset(fake::at(0xb8000), 0, 80 * 25 * 2);
        record->screen.cursor_col = record->screen.cursor_row = 0;
        heap_start = heap_addr;
        heap_end = heap_addr + heap_size;
        // The heap is reset to its full range with only room bytes left below its end.
        heap_next = heap_end - c.room;
        heap_live_count = 1;
        EXPECT_THROW(gunzip_payload(payload_addr, static_cast<uint32_t>(gz.size()), output_addr,
                                    static_cast<uint32_t>(k.image.size()), no_refill),
                     fake::halted);
        EXPECT_EQ(halt_message(), c.message);
    }
}

}  // namespace
