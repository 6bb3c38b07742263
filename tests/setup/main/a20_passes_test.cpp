// The A20 passes as enter_protected_mode runs them, with the wrap test replaced: this program's
// a20_probe answers from the model's gate at once and puts the tries it was given into the
// trace, so a pass costs no probe loops and the trace shows which probe follows which door.
// Defined here, it keeps pc_model's own a20_probe (a20_probe.cpp, tested in a20_test.cpp) out
// of this program's link.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "a20.h"
#include "pc_model.h"
#include "protected_mode.h"
#include "setup_fixture.h"

int a20_probe(uint32_t tries) {
    char text[24];
    std::snprintf(text, sizeof text, "probe %x", static_cast<unsigned>(tries));
    pc().trace.push_back(text);
    return pc().a20_on ? 1 : 0;
}

namespace {

using trace = std::vector<std::string>;

class a20_passes : public setup_test {
protected:
    void SetUp() override {
        setup_test::SetUp();
        pc_model_reset();
        m().ds = 0x1000;
        setup_record.hdr.code32_start = 0x100000;
    }
};

TEST_F(a20_passes, probe_after_every_door_with_32_then_0x200000_tries) {
    // A controller that takes the commands without opening the gate, then port A, which does.
    pc().kbc.output_port_opens_a20 = false;
    EXPECT_EQ(a20_enable(), 0);
    EXPECT_EQ(pc().trace,
              (trace{"probe 20", "int15 2401", "probe 20", "probe 20", "out 64 d1", "out 60 df",
                     "out 64 ff", "probe 200000", "out 92 02", "probe 200000"}));
}

TEST_F(a20_passes, a20_that_never_opens_halts_after_255_passes) {
    pc().kbc.present = false;  // no controller: each pass tries the BIOS and port A
    pc().port_a_opens_a20 = false;
    try {
        enter_protected_mode();
        ADD_FAILURE() << "enter_protected_mode returned";
    } catch (const pm_jump_taken&) {
        ADD_FAILURE() << "switched to protected mode";
    } catch (const std::runtime_error&) {
        // halt_forever
    }
    EXPECT_EQ(m().teletype, "A20 gate not responding, unable to boot...\r\n");
    EXPECT_FALSE(pc().gdt) << "no switch is made";
    EXPECT_FALSE(pc().idt);

    trace want = {"cli", "out 70 80"};
    for (int pass = 0; pass < 255; ++pass)
        want.insert(want.end(), {"probe 20", "int15 2401", "probe 20", "probe 20", "out 92 02",
                                 "probe 200000"});
    EXPECT_EQ(pc().trace, want);
}

}  // namespace
