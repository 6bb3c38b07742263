// regs_init's defaults and the setup heap's take and free-bytes rules.
#include "setup_fixture.h"

namespace {

using setup_runtime = setup_test;

// The block is first filled with 0xa5 bytes, so any field regs_init left alone would read
// 0xa5a5a5a5 instead of the expected value. ES is checked against the DS value, while FS and GS
// each keep their own model value.
TEST_F(setup_runtime, regs_init_presets_carry_and_the_setup_segments) {
    register_block r;
    std::memset(&r, 0xa5, sizeof r);
    m().ds = 0x9020;
    m().fs = 0x1234;
    m().gs = 0x5678;
    regs_init(&r);

    EXPECT_EQ(r.eflags, 1u) << "carry alone; IF and DF clear";
    EXPECT_EQ(r.ds, 0x9020);
    EXPECT_EQ(r.es, 0x9020);
    EXPECT_EQ(r.fs, 0x1234);
    EXPECT_EQ(r.gs, 0x5678);
    for (uint32_t v : {r.edi, r.esi, r.ebp, r.esp, r.ebx, r.edx, r.ecx, r.eax}) EXPECT_EQ(v, 0u);
}

TEST_F(setup_runtime, stand_in_bios_answers_from_its_table_then_leaves_the_preset_carry) {
    uint8_t buffer[4] = {};
    // The answer table is keyed by vector and AH, so this is the single answer for INT 15h with
    // AX=E820h. Its to_es_di bytes are written at the address passed in EDI, which is why
    // buffer[3] reads 4 after the call.
    m().answers[{0x15, 0xe8}] = {
        bios_answer{.eax = 0x534d4150, .ebx = 7, .carry = false, .to_es_di = {1, 2, 3, 4}}};
    register_block in, out;
    regs_init(&in);
    in.eax = 0xe820;
    in.edi = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
    bios_call(0x15, &in, &out);
    EXPECT_EQ(out.eax, 0x534d4150u);
    EXPECT_EQ(out.ebx, 7u);
    EXPECT_EQ(out.eflags & 1, 0u);
    EXPECT_EQ(buffer[3], 4);

    // The only queued answer was used by the first call, so out now mirrors in, including the
    // carry that regs_init preset.
    bios_call(0x15, &in, &out);
    EXPECT_EQ(out.eax, 0xe820u) << "table used up: the service returns untouched";
    EXPECT_EQ(out.eflags & 1, 1u);
    bios_call(0x1a, &in, &out);
    EXPECT_EQ(out.eflags & 1, 1u) << "a vector nobody answers keeps the preset carry";
}

struct heap_case {
    const char* name;
    uint32_t next, end, take;
    int32_t free_before;
    uint32_t start, next_after;
};

class heap_rules : public setup_test, public ::testing::WithParamInterface<heap_case> {};

// heap_take rounds next up to even, returns that as the start and moves next by the take. For
// example, next 0x46c1 gives start 0x46c2 and next 0x46ca, nine bytes in all. heap_free_bytes is
// end minus next, kept signed.
TEST_P(heap_rules, take_rounds_to_even_and_free_bytes_is_signed) {
    const heap_case& c = GetParam();
    setup_heap_next = c.next;
    setup_heap_end = c.end;
    EXPECT_EQ(heap_free_bytes(), c.free_before);
    EXPECT_EQ(heap_take(c.take), c.start);
    EXPECT_EQ(setup_heap_next, c.next_after);
    EXPECT_EQ(setup_heap_end, c.end) << "a take never moves the end";
}

INSTANTIATE_TEST_SUITE_P(
    setup_heap, heap_rules,
    ::testing::Values(
        heap_case{"even_start", 0x46c0, 0x8000, 8, 0x8000 - 0x46c0, 0x46c0, 0x46c8},
        heap_case{"odd_start_moves_by_nine", 0x46c1, 0x8000, 8, 0x8000 - 0x46c1, 0x46c2, 0x46ca},
        heap_case{"zero_take_only_rounds", 0x46c3, 0x8000, 0, 0x8000 - 0x46c3, 0x46c4, 0x46c4},
        heap_case{"empty_heap", 0x46c0, 0x46c0, 8, 0, 0x46c0, 0x46c8},
        // A loader's heap_end_ptr + 0x200 below the heap's start: nothing is free.
        heap_case{"end_below_start_is_negative", 0x46c0, 0x4000, 8, -0x6c0, 0x46c0, 0x46c8}),
    [](const auto& info) { return std::string(info.param.name); });

// The two takes move next by 0x100 and then by at least 3 more bytes. heap_reset has to put next
// back to setup_heap_start with the end untouched, so the free bytes return to the full span.
TEST_F(setup_runtime, heap_reset_returns_to_its_start) {
    setup_heap_end = 0x8000;
    heap_take(0x100);
    heap_take(3);
    heap_reset();
    EXPECT_EQ(setup_heap_next, setup_heap_start);
    EXPECT_EQ(heap_free_bytes(), static_cast<int32_t>(0x8000 - setup_heap_start));
}

}  // namespace
