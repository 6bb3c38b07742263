// The A20 gate: the wrap test, the 8042's drain, and the order of the three doors.
#include "a20.h"

#include <string>
#include <vector>

#include "setupmain_fixture.h"

namespace {

using trace = std::vector<std::string>;

class a20 : public setupmain_test {
protected:
    int status_reads() const { return reads_of(0x64); }
    int data_reads() const { return reads_of(0x60); }
    int reads_of(uint16_t port) const {
        int n = 0;
        for (const auto& a : model().io) n += !a.write && a.port == port;
        return n;
    }
};

TEST_F(a20, probe_sees_the_alias_only_while_the_gate_is_shut) {
    pc_write32(0x200, 0xcafe0000);
    pc_write32(0x100200, 0x5555aaaa);

    // The setup's two counts (a20_passes_test.cpp), and none.
    for (const uint32_t tries : {32u, 0x200000u, 0u}) {
        SCOPED_TRACE(tries);
        pc().delays = 0;
        EXPECT_EQ(a20_probe(tries), 0);
        EXPECT_EQ(pc().delays, tries) << "every try writes, waits and reads";
        EXPECT_EQ(pc_read32(0x200), 0xcafe0000u) << "the cell is put back";
    }

    pc().a20_on = true;
    pc().delays = 0;
    EXPECT_NE(a20_probe(32), 0);
    EXPECT_EQ(pc().delays, 1u) << "the first differing read ends the probe";
    EXPECT_EQ(pc_read32(0x200), 0xcafe0000u);
    EXPECT_EQ(pc_read32(0x100200), 0x5555aaaau) << "the probe writes only the low cell";
}

TEST_F(a20, probe_is_not_fooled_by_a_cell_that_already_differs) {
    // Memory above 1 MiB that happens to differ from the cell says nothing: the probe compares
    // with the value it has just written.
    pc_write32(0x200, 1);
    pc_write32(0x100200, 7);
    EXPECT_EQ(a20_probe(32), 0);
}

struct drain_case {
    const char* name;
    bool present, input_never_empty;
    int pending;
    int result, status_reads, data_reads;
};

class kbc_drain_cases : public a20, public ::testing::WithParamInterface<drain_case> {};

TEST_P(kbc_drain_cases, ends_as_the_controller_answers) {
    const drain_case& c = GetParam();
    pc().kbc.present = c.present;
    pc().kbc.input_never_empty = c.input_never_empty;
    pc().kbc.pending_output = c.pending;
    EXPECT_EQ(kbc_drain(), c.result);
    EXPECT_EQ(status_reads(), c.status_reads);
    EXPECT_EQ(data_reads(), c.data_reads);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    a20, kbc_drain_cases,
    ::testing::Values(
        drain_case{"empty", true, false, 0, 0, 1, 0},
        drain_case{"pending_bytes_are_dropped", true, false, 3, 0, 4, 3},
        // 0xff also reads as output-full: the byte is read and dropped before the next poll.
        drain_case{"no_controller_after_32_reads", false, false, 0, -1, 32, 31},
        drain_case{"input_never_empties", true, true, 0, -1, 100000, 0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct enable_case {
    const char* name;
    bool on_at_entry, bios_opens, kbc_present, kbc_stuck, kbc_opens, port_a_opens;
    uint8_t port_a;
    trace writes;  // BIOS call and port writes of the pass that succeeds (there is only one)
};

class a20_doors : public a20, public ::testing::WithParamInterface<enable_case> {};

TEST_P(a20_doors, first_door_that_opens_ends_the_first_pass) {
    const enable_case& c = GetParam();
    pc().a20_on = c.on_at_entry;
    pc().bios_opens_a20 = c.bios_opens;
    pc().kbc.present = c.kbc_present;
    pc().kbc.input_never_empty = c.kbc_stuck;
    pc().kbc.output_port_opens_a20 = c.kbc_opens;
    pc().port_a_opens_a20 = c.port_a_opens;
    pc().port_a = c.port_a;

    EXPECT_EQ(a20_enable(), 0);
    EXPECT_TRUE(pc().a20_on);
    EXPECT_EQ(pc().trace, c.writes);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    a20, a20_doors,
    ::testing::Values(
        enable_case{"already_on", true, false, true, false, true, true, 0, {}},
        enable_case{"bios_service", false, true, true, false, true, true, 0, {"int15 2401"}},
        enable_case{"keyboard_controller", false, false, true, false, true, true, 0,
                    {"int15 2401", "out 64 d1", "out 60 df", "out 64 ff"}},
        enable_case{"no_controller_goes_to_port_a", false, false, false, false, true, true, 0x00,
                    {"int15 2401", "out 92 02"}},
        enable_case{"stuck_controller_goes_to_port_a", false, false, true, true, true, true, 0x00,
                    {"int15 2401", "out 92 02"}},
        enable_case{"port_a_never_resets", false, false, false, false, false, true, 0x03,
                    {"int15 2401", "out 92 02"}},
        enable_case{"controller_that_does_not_open_then_port_a", false, false, true, false, false,
                    true, 0x20,
                    {"int15 2401", "out 64 d1", "out 60 df", "out 64 ff", "out 92 22"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(a20, opens_in_a_later_pass) {
    // A gate that answers late: port A opens it only on its third write.
    int port_a_writes = 0;
    pc().kbc.present = false;
    pc().port_a_opens_a20 = false;
    model().port_writer = [&](uint16_t port, uint8_t v) {
        pc().trace.push_back(port == 0x92 ? "out 92" : "out");
        if (port == 0x92 && ++port_a_writes == 3 && (v & 2)) pc().a20_on = true;
    };
    EXPECT_EQ(a20_enable(), 0);
    EXPECT_EQ(pc().trace,
              (trace{"int15 2401", "out 92", "int15 2401", "out 92", "int15 2401", "out 92"}));
}

}  // namespace
