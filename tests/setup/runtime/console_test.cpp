// The setup console: teletype calls, the serial mirror and its bounded wait.
#include "setup_fixture.h"

#include "format.h"

namespace {

using setup_console = setup_test;

TEST_F(setup_console, newline_is_cr_lf_on_screen_and_serial_and_a_lone_cr_stays) {
    // The bare subscript only creates the modelled UART at 0x3f8, so the port exists before it is
    // named the serial console.
    m().uarts[0x3f8];
    serial_console_port = 0x3f8;
    con_puts("a\nb\r\xe9");
    EXPECT_EQ(m().teletype, "a\r\nb\r\xe9");
    EXPECT_EQ(m().uarts[0x3f8].sent, "a\r\nb\r\xe9");
}

// Putting 'Z' is expected to make one INT 0x10 call with AX 0x0e5a (0x0e in AH, 0x5a in AL), BX 7,
// CX 1, the carry preset, and ES copied from the DS in use.
TEST_F(setup_console, teletype_request_is_page_0_colour_7_one_character_carry_preset) {
    m().ds = 0x9000;
    con_putchar('Z');
    ASSERT_EQ(m().bios_log.size(), 1u);
    const auto& [vector, r] = m().bios_log[0];
    EXPECT_EQ(vector, 0x10);
    EXPECT_EQ(r.eax, 0x0e5au);
    EXPECT_EQ(r.ebx, 0x0007u);
    EXPECT_EQ(r.ecx, 1u);
    EXPECT_EQ(r.edx, 0u);
    EXPECT_EQ(r.eflags, 1u);
    EXPECT_EQ(r.ds, 0x9000);
    EXPECT_EQ(r.es, 0x9000);
}

TEST_F(setup_console, without_a_serial_port_no_port_is_touched) {
    con_puts("hello\n");
    fmt_print("%d %s\n", 42, "x");
    EXPECT_TRUE(m().io.empty());
    EXPECT_EQ(m().teletype, "hello\r\n42 x\r\n");
}

// The status is read at the base plus 5 (0x2f8 + 5 = 0x2fd). A first answer of 0x60 lets the byte
// go at once, with no pause.
TEST_F(setup_console, serial_waits_for_an_empty_transmitter_before_each_byte) {
    m().uarts[0x2f8];
    serial_console_port = 0x2f8;
    con_putchar('k');
    const std::vector<port_access> expected = {{false, 0x2fd, 0x60}, {true, 0x2f8, 'k'}};
    EXPECT_EQ(m().io, expected);
    EXPECT_EQ(m().pauses, 0u);
}

TEST_F(setup_console, a_uart_that_never_empties_costs_65535_reads_and_the_byte_still_goes) {
    m().uarts[0x3f8].never_empty = true;
    serial_console_port = 0x3f8;
    con_putchar('q');
    EXPECT_EQ(m().uarts[0x3f8].status_reads, 65535u);
    EXPECT_EQ(m().pauses, 65534u) << "one pause between two reads";
    EXPECT_EQ(m().uarts[0x3f8].sent, "q");
    EXPECT_EQ(m().teletype, "q");
}

}  // namespace
