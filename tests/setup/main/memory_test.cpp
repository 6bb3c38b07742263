// memory_detect: the E820 loop and its stops, the E801h arithmetic, AH=88h, and the result.
#include "memory.h"

#include <array>
#include <optional>
#include <vector>

#include "setupmain_fixture.h"

namespace {

// A BIOS memory service: E820 over a map with a continuation value of its own choosing, and
// the two size services. Faults are placed by answer number (0 = the first answer).
struct memory_bios {
    int e820_rows = 0;  // rows in the map; 0: no E820 service (the preset carry stays)
    // Indexes count E820 answers from 0, and -1 means never.
    int carry_at = -1;  // this answer reports carry
    // The answer at this index returns an EAX other than e820_smap.
    int bad_signature_at = -1;
    std::optional<std::array<uint16_t, 4>> e801;  // AX BX CX DX; none: carry
    std::optional<uint16_t> ext_88;               // AX; none: carry

    // Each E820 request's registers as received, before the answer changes them. The vector's size
    // is also the next answer's index.
    std::vector<register_block> e820_requests;

    // Distinct and nonzero for each row, so a test can check that every request passes back the
    // value of the answer before it: row 0 gives 0x7000 and row 2 gives 0x7006.
    static uint32_t continuation_after(int row) { return 0x7000 + 3 * row; }
    // Row i has base 0x123456789 + i MiB, length 0x1000 + i and type 1 to 4 cycling, so every row
    // differs and the stored map can be matched byte for byte.
    static boot::e820_entry row(int i) {
        return {0x100000ull * i + 0x123456789ull, 0x1000ull + i, static_cast<uint32_t>(1 + i % 4)};
    }

    // Writes the row to the buffer at EDI, reports 20 bytes and returns BX 0 on the last row. A
    // service not offered leaves every register alone, so the carry already set on the request
    // stays.
    void operator()(register_block& r) {
        const uint16_t ax = reg_low16(r.eax);
        if (ax == 0xe820 && e820_rows > 0) {
            const int n = static_cast<int>(e820_requests.size());
            e820_requests.push_back(r);
            const boot::e820_entry e = row(n);
            std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(r.edi)), &e, sizeof e);
            r.eax = n == bad_signature_at ? 0x12345678 : e820_smap;
            r.ecx = 20;
            // BX 0 ends the walk. With 6 rows, answers 0 to 4 give continuations and answer 5
            // gives 0.
            r.ebx = n + 1 < e820_rows ? continuation_after(n) : 0;
            r.eflags = n == carry_at ? (r.eflags | eflags_carry) : (r.eflags & ~eflags_carry);
        } else if (ax == 0xe801 && e801) {
            r.eax = (*e801)[0];
            r.ebx = (*e801)[1];
            r.ecx = (*e801)[2];
            r.edx = (*e801)[3];
            r.eflags &= ~eflags_carry;
        } else if (reg_high8(r.eax) == 0x88 && ext_88) {
            r.eax = *ext_88;
            r.eflags &= ~eflags_carry;
        }
    }
};

class memory_detection : public setupmain_test {
protected:
    memory_bios bios;
    int run() {
        // The lambda captures this, so bios fields set by a test before run() are the ones
        // answered with.
        m().services[0x15] = [this](register_block& r) { bios(r); };
        return memory_detect();
    }
};

struct e820_case {
    const char* name;
    int rows, carry_at, bad_signature_at;
    int entries;  // stored
    int calls;    // E820 requests made
};

class e820_stops : public memory_detection, public ::testing::WithParamInterface<e820_case> {};

// carry_on_third_keeps_two stores answers 0 and 1; the request at index 2 reports carry, giving 3
// calls and 2 entries. A bad signature on any answer drops even the rows already stored. 200 rows
// stop at e820_max_entries, 128.
TEST_P(e820_stops, stores_the_rows_before_the_stop) {
    const e820_case& c = GetParam();
    bios.e820_rows = c.rows;
    bios.carry_at = c.carry_at;
    bios.bad_signature_at = c.bad_signature_at;
    run();

    EXPECT_EQ(setup_record.e820_entries, c.entries);
    ASSERT_EQ(static_cast<int>(bios.e820_requests.size()), c.calls);
    for (int i = 0; i < c.entries; ++i) {
        const boot::e820_entry want = memory_bios::row(i);
        EXPECT_EQ(std::memcmp(&setup_record.e820_map[i], &want, sizeof want), 0) << "row " << i;
    }
    // Map slots from the call count on must never be written and keep size 0.
    for (int i = c.calls; i < static_cast<int>(boot::e820_max_entries); ++i)
        ASSERT_EQ(setup_record.e820_map[i].size, 0u) << "row " << i << " written";

    // Each request: the service, 20 bytes, "SMAP", the buffer in the setup's segment, and the
    // continuation value of the answer before it.
    for (int i = 0; i < c.calls; ++i) {
        const register_block& q = bios.e820_requests[i];
        EXPECT_EQ(q.eax, 0xe820u);
        EXPECT_EQ(q.ecx, 20u);
        EXPECT_EQ(q.edx, e820_smap);
        EXPECT_EQ(q.es, m().ds);
        EXPECT_EQ(q.ebx, i == 0 ? 0u : memory_bios::continuation_after(i - 1)) << "request " << i;
        EXPECT_NE(q.edi, reinterpret_cast<uintptr_t>(&setup_record.e820_map[i]))
            << "the BIOS writes into a buffer of its own, outside the record";
    }
}

INSTANTIATE_TEST_SUITE_P(
    memory, e820_stops,
    ::testing::Values(e820_case{"last_row_at_once", 1, -1, -1, 1, 1},
                      e820_case{"six_rows", 6, -1, -1, 6, 6},
                      e820_case{"full_record_stops_at_128", 200, -1, -1, 128, 128},
                      e820_case{"exactly_128", 128, -1, -1, 128, 128},
                      e820_case{"carry_on_third_keeps_two", 6, 2, -1, 2, 3},
                      e820_case{"carry_on_first", 6, 0, -1, 0, 1},
                      e820_case{"bad_signature_on_third_drops_all", 6, -1, 2, 0, 3},
                      e820_case{"no_service", 0, -1, -1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct e801_case {
    const char* name;
    std::optional<std::array<uint16_t, 4>> answer;
    uint32_t alt_mem_k;
};

class e801_sizes : public memory_detection, public ::testing::WithParamInterface<e801_case> {};

// Traced: AX 0x3c00 KiB is the full 15 MiB, so BX 0x100 blocks of 64 KiB add 0x4000, giving
// 0x7c00. Nonzero CX or DX replaces AX and BX: 0x3c00 + 0x200 * 64 = 0xbc00. AX below 0x3c00
// counts alone, above it the answer gives 0, and carry gives 0.
TEST_P(e801_sizes, gives_alt_mem_k) {
    bios.e801 = GetParam().answer;
    run();
    EXPECT_EQ(setup_record.alt_mem_k, GetParam().alt_mem_k);
}

using regs4 = std::array<uint16_t, 4>;
INSTANTIATE_TEST_SUITE_P(
    memory, e801_sizes,
    ::testing::Values(
        e801_case{"full_16m_adds_blocks_above", regs4{0x3c00, 0x0100, 0, 0}, 0x7c00},
        e801_case{"cx_dx_take_the_place_of_ax_bx", regs4{0, 0, 0x3c00, 0x0200}, 0xbc00},
        e801_case{"cx_dx_preferred_even_with_ax_set", regs4{0x3c00, 0x0100, 0x1000, 0x0200},
                  0x1000},
        e801_case{"gap_below_16m_counts_ax_only", regs4{0x1000, 0x0100, 0, 0}, 0x1000},
        e801_case{"above_15m_is_nonsense", regs4{0x3c01, 0x0100, 0, 0}, 0},
        e801_case{"largest_block_count", regs4{0x3c00, 0xffff, 0, 0}, 0xffff * 64 + 0x3c00},
        e801_case{"carry", std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(memory_detection, ah88_stores_ax_only_without_carry) {
    bios.ext_88 = 0xfc00;
    run();
    EXPECT_EQ(setup_record.screen.extended_mem_kb, 0xfc00);

    // SetUp clears the record and model again. The fresh memory_bios offers no AH=88h answer, so
    // carry leaves extended_mem_kb 0.
    SetUp();
    bios = memory_bios{};
    run();
    EXPECT_EQ(setup_record.screen.extended_mem_kb, 0);
}

struct result_case {
    const char* name;
    int e820_rows, carry_at;
    bool e801, ext_88;
    int result;
};

class detect_result : public memory_detection, public ::testing::WithParamInterface<result_case> {};

// e820_carry_at_once has rows, but its first answer carries. With no other service the result is
// -1, while any one service succeeding gives 0.
TEST_P(detect_result, fails_only_when_all_three_fail) {
    const result_case& c = GetParam();
    bios.e820_rows = c.e820_rows;
    bios.carry_at = c.carry_at;
    if (c.e801) bios.e801 = regs4{0x3c00, 0x10, 0, 0};
    if (c.ext_88) bios.ext_88 = 0x400;
    EXPECT_EQ(run(), c.result);
}

INSTANTIATE_TEST_SUITE_P(memory, detect_result,
                         ::testing::Values(result_case{"all_fail", 0, -1, false, false, -1},
                                           result_case{"e820_carry_at_once_counts_as_failed", 3, 0,
                                                       false, false, -1},
                                           result_case{"e820_only", 3, -1, false, false, 0},
                                           result_case{"e801_only", 0, -1, true, false, 0},
                                           result_case{"ah88_only", 0, -1, false, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
