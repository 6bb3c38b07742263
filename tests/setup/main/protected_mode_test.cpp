// enter_protected_mode: what it does to the machine, in which order, and what it jumps with.
#include "protected_mode.h"

#include <string>
#include <vector>

#include "setupmain_fixture.h"

namespace {

using trace = std::vector<std::string>;

// DS 0x1000 and code32_start 0x100000 are the defaults each test may change before run().
class protected_mode : public setupmain_test {
protected:
    void SetUp() override {
        setupmain_test::SetUp();
        m().ds = 0x1000;
        setup_record.hdr.code32_start = 0x100000;
    }

    // enter_protected_mode ends either in a thrown pm_jump_taken or in a runtime_error from the
    // halt. Falling out of the try is a failure.
    std::optional<pm_jump_taken> run() {
        try {
            enter_protected_mode();
        } catch (const pm_jump_taken& j) {
            return j;
        } catch (const std::runtime_error&) {
            return std::nullopt;  // halt_forever
        }
        ADD_FAILURE() << "enter_protected_mode returned";
        return std::nullopt;
    }

    // The trace every run ends with, whatever came before: 0 written to ports 0xf0 and 0xf1, mask
    // writes to ports 0xa1 and 0x21, then the IDT and GDT loads.
    const trace tail = {"out f0 00", "out f1 00", "out a1 ff", "out 21 fb", "lidt", "lgdt"};
};

TEST_F(protected_mode, quiets_the_machine_and_jumps_with_the_record) {
    pc().a20_on = true;
    const auto jump = run();
    ASSERT_TRUE(jump);

    // Without a loader hook the run starts with cli and then 0x80 written to port 0x70. No A20
    // request is made because A20 was already on.
    trace want = {"cli", "out 70 80"};
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(pc().trace, want);
    EXPECT_FALSE(pc().interrupts_enabled);

    EXPECT_EQ(jump->target, 0x100000u);
    EXPECT_EQ(jump->record, linear_of(&setup_record));
    ASSERT_TRUE(pc().idt && pc().gdt);
    // An empty IDT (limit 0, base 0). The GDT limit 0x27 covers 0x28 bytes, that is five 8-byte
    // descriptors at setup_gdt's linear address.
    EXPECT_EQ(pc().idt->limit, 0);
    EXPECT_EQ(pc().idt->base, 0u);
    EXPECT_EQ(pc().gdt->limit, 0x27);
    EXPECT_EQ(pc().gdt->base, linear_of(setup_gdt));
}

TEST_F(protected_mode, descriptors_follow_the_segment) {
    // DS 0x9000 gives the linear base 0x90000, so the GDT base and the record address both shift
    // by it.
    m().ds = 0x9000;
    pc().a20_on = true;
    setup_record.hdr.code32_start = 0x1000000;
    const auto jump = run();
    ASSERT_TRUE(jump);
    EXPECT_EQ(pc().gdt->base, 0x90000u + reinterpret_cast<uintptr_t>(setup_gdt));
    EXPECT_EQ(jump->record, 0x90000u + reinterpret_cast<uintptr_t>(&setup_record));
    EXPECT_EQ(jump->target, 0x1000000u);
}

// A nonzero realmode_swtch is called, traced with its value, in place of cli and the port 0x70
// write. A20 is off, so a BIOS A20 request follows before the common tail.
TEST_F(protected_mode, loader_hook_replaces_cli_and_nmi_block) {
    pc().a20_on = false;
    pc().bios_opens_a20 = true;
    setup_record.hdr.realmode_swtch = 0x9000abcd;
    ASSERT_TRUE(run());
    trace want = {"hook 9000abcd", "int15 2401"};
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(pc().trace, want) << "the hook runs first, before A20";
    EXPECT_TRUE(pc().interrupts_enabled) << "the interrupt flag is the hook's business";
}

// The descriptor table decoded field by field.
struct descriptor_case {
    int selector;
    uint32_t base, limit;
    uint8_t access;  // present, privilege, type
    bool page_granular, big;
};

// Decodes each descriptor by the x86 layout: limit from bits 0–15 and 48–51, base from bits 16–39
// and 56–63, access byte at bits 40–47, granularity at bit 55 and size at bit 54. Selectors 0 and
// 8 are empty, 0x10 and 0x18 are flat with a 0xfffff page-granular limit, and 0x20 has base 0x1000
// and limit 0x67.
TEST(setup_gdt_layout, holds_flat_code_and_data_and_a_task_state_segment) {
    const descriptor_case want[] = {
        {0x00, 0, 0, 0x00, false, false},         {0x08, 0, 0, 0x00, false, false},
        {0x10, 0, 0xfffff, 0x9b, true, true},     {0x18, 0, 0xfffff, 0x93, true, true},
        {0x20, 0x1000, 0x67, 0x89, false, false},
    };
    // The table must start on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(setup_gdt) % 16, 0u);
    for (const auto& w : want) {
        const uint64_t d = setup_gdt[w.selector / 8];
        const uint32_t limit = (d & 0xffff) | ((d >> 32) & 0xf0000);
        const uint32_t base = ((d >> 16) & 0xffffff) | ((d >> 32) & 0xff000000);
        SCOPED_TRACE(w.selector);
        EXPECT_EQ(base, w.base);
        EXPECT_EQ(limit, w.limit);
        EXPECT_EQ(static_cast<uint8_t>(d >> 40), w.access);
        EXPECT_EQ(bool(d & (1ull << 55)), w.page_granular);
        EXPECT_EQ(bool(d & (1ull << 54)), w.big);
    }
}

}  // namespace
