// Command-line finders, the early serial options with the port writes they cause, and the
// far-segment copies.
#include "setup_fixture.h"

#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "cmdline.h"

namespace {

constexpr uint32_t cmdline_at = 0x9f003;  // an address with a nonzero offset within its paragraph

using setup_cmdline = setup_test;

// expected is the match offset plus 1, or 0 when the word is absent.
struct flag_case {
    const char* line;
    int expected;
};

// Prints each case as its quoted line in gtest failure messages.
void PrintTo(const flag_case& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class has_flag : public setup_test, public ::testing::WithParamInterface<flag_case> {};

// Traced: "quiet debug" gives offset 6 + 1 = 7. A byte 0x1f after the word ends it, but 0x7f does
// not. In "x=debug debug" the first debug sits inside a name=value word, so the result is 9.
// Matching is case-sensitive.
TEST_P(has_flag, finds_the_first_whole_word) {
    m().put_text(cmdline_at, GetParam().line);
    EXPECT_EQ(cmdline_has_flag(cmdline_at, "debug"), GetParam().expected) << GetParam().line;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    setup_flags, has_flag,
    ::testing::Values(flag_case{"debug", 1}, flag_case{"quiet debug", 7},
                      flag_case{"nodebug", 0}, flag_case{"debugx", 0}, flag_case{"debug=1", 0},
                      flag_case{"de debug", 4}, flag_case{"a\tdebug", 3},
                      flag_case{"a\ndebug\nb", 3}, flag_case{"\x01" "debug\x7f", 0},
                      flag_case{"\x01" "debug\x1f", 2}, flag_case{"  debug  debug", 3},
                      flag_case{"Debug", 0}, flag_case{"", 0}, flag_case{"deb", 0},
                      flag_case{"x=debug debug", 9}, flag_case{"\xe9 debug", 3}),
    [](const auto& info) { return case_name(info.index, info.param.line); });
// clang-format on

TEST_F(setup_cmdline, has_flag_address_zero_is_minus_one_and_an_empty_word_never_matches) {
    // Address 0 gives -1, apart from 0 for not found, and an empty word matches nothing.
    EXPECT_EQ(cmdline_has_flag(0, "debug"), -1);
    m().put_text(cmdline_at, "a b");
    EXPECT_EQ(cmdline_has_flag(cmdline_at, ""), 0);
}

// Both finders must leave FS as they found it.
TEST_F(setup_cmdline, finders_give_fs_back) {
    m().put_text(cmdline_at, "debug earlyprintk=x");
    m().fs = 0x4321;
    char value[8];
    cmdline_has_flag(cmdline_at, "debug");
    cmdline_get_value(cmdline_at, "earlyprintk", value, sizeof value);
    EXPECT_EQ(m().fs, 0x4321);
}

TEST_F(setup_cmdline, scan_stops_after_offset_ffff_of_the_segment) {
    // No NUL anywhere: 'a's from 0x10005 on. Through segment 0x1000 the offsets run from 5 to
    // 0xffff, 65531 bytes; what lies after them is never seen.
    const uint32_t at = 0x10005;
    const size_t reach = 0x10000 - 5;
    // Fills all 65531 reachable bytes with 'a', ends them with tail, and puts " x=1 y debug" just
    // past the segment end, so a match there would show the scan went too far.
    auto place = [&](const char* tail) {
        std::string line(reach, 'a');
        const size_t n = std::strlen(tail);
        std::memcpy(&line[reach - n], tail, n);
        std::memcpy(m().memory.data() + at, line.data(), line.size());
        std::memcpy(m().memory.data() + at + reach, " x=1 y debug", 12);
    };
    place(" debug ");
    // The tail " debug " starts at reach - 7, so the word is at offset reach - 6 and the result is
    // reach - 5.
    EXPECT_EQ(cmdline_has_flag(at, "debug"), static_cast<int>(reach) - 5);
    place(" debug");
    EXPECT_EQ(cmdline_has_flag(at, "debug"), 0) << "the end of the segment is no separator";
    // The only y lies past the segment end.
    EXPECT_EQ(cmdline_has_flag(at, "y"), 0);

    place(" x=123");
    char value[8];
    // x=123 is the last x= within reach; the "x=1" after the segment end is never seen.
    EXPECT_EQ(cmdline_get_value(at, "x", value, sizeof value), 3) << "x=1 lies past the end";
    EXPECT_STREQ(value, "123");
}

// size is the buffer size passed in; expected is the value's full length, or -1 when the
// name=value word is missing.
struct value_case {
    const char* line;
    int size;
    int expected;
    const char* text;
};

void PrintTo(const value_case& c, std::ostream* os) {
    *os << '"' << c.line << "\" size " << c.size;
}

class get_value : public setup_test, public ::testing::WithParamInterface<value_case> {};

// The full length is returned even when the value is cut: 40 characters with size 32 keep 31 plus
// the NUL. Size 1 gives an empty string. The last occurrence wins, even an empty one. Only the
// first '=' splits, quotes and backslashes are kept, and a space ends the value.
TEST_P(get_value, takes_the_last_name_value_word) {
    const value_case& c = GetParam();
    m().put_text(cmdline_at, c.line);
    char buffer[64];
    // 0x7e marks bytes never written, which is how the size-0 case is checked.
    std::memset(buffer, 0x7e, sizeof buffer);
    EXPECT_EQ(cmdline_get_value(cmdline_at, "earlyprintk", buffer, c.size), c.expected) << c.line;
    if (c.size == 0) {
        EXPECT_EQ(buffer[0], 0x7e) << "size 0 writes nothing";
    } else {
        EXPECT_STREQ(buffer, c.text) << c.line;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    setup_values, get_value,
    ::testing::Values(
        value_case{"earlyprintk=serial", 32, 6, "serial"},
        value_case{"earlyprintk=0123456789012345678901234567890123456789", 32, 40,
                   "0123456789012345678901234567890"},
        value_case{"earlyprintk", 32, -1, ""}, value_case{"earlyprintk=", 32, 0, ""},
        value_case{"xearlyprintk=a earlyprintkx=b early=c", 32, -1, ""},
        value_case{"earlyprintk=ttyS1 quiet earlyprintk=vga", 32, 3, "vga"},
        value_case{"earlyprintk=ttyS1 earlyprintk=", 32, 0, ""},
        value_case{"earlyprintk=a=b\"c\\ d", 32, 6, "a=b\"c\\"},
        value_case{"earlyprintk=abc", 1, 3, ""}, value_case{"earlyprintk=abc", 0, 3, ""},
        value_case{"earlyprintk=abc", 3, 3, "ab"}, value_case{"", 32, -1, ""}),
    [](const auto& info) { return case_name(info.index, info.param.line); });
// clang-format on

TEST_F(setup_cmdline, get_value_address_zero_leaves_the_buffer) {
    char buffer[4] = {'k', 'e', 'e', 'p'};
    // Address 0 returns -1 before the buffer is touched.
    EXPECT_EQ(cmdline_get_value(0, "console", buffer, sizeof buffer), -1);
    EXPECT_EQ(buffer[0], 'k');
}

// ---- serial options ---------------------------------------------------------------------

using writes = std::vector<std::pair<uint16_t, uint8_t>>;

// The writes of serial_port_setup for a UART at base whose line control reads back 0x03.
writes setup_writes(uint16_t base, uint16_t divisor) {
    // Line control first, then base+1 and base+2 written 0 and modem control 0x03. The divisor
    // latch is opened by setting bit 7 of line control, the divisor is written low byte then high,
    // and 0x03 closes the latch.
    return {{base + 3, 0x03},
            {base + 1, 0x00},
            {base + 2, 0x00},
            {base + 4, 0x03},
            {base + 3, 0x83},
            {base + 0, static_cast<uint8_t>(divisor)},
            {base + 1, static_cast<uint8_t>(divisor >> 8)},
            {base + 3, 0x03}};
}

struct option_case {
    const char* line;
    uint32_t port;     // expected serial_console_port, 0 for none
    uint16_t divisor;  // expected divisor when a port is set
};

void PrintTo(const option_case& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class serial_options : public setup_test, public ::testing::WithParamInterface<option_case> {};

// The divisor is 115200 / speed: 9600 gives 12, the default, 38400 gives 3, 57600 gives 2 and
// 115200 gives 1. Decimal 1016 and octal 01770 both read as 0x3f8. The last console= decides, and
// an earlyprintk serial choice wins over console unless it is empty or vga.
TEST_P(serial_options, program_the_chosen_port_and_speed) {
    const option_case& c = GetParam();
    // Creates the three model UARTs, so whichever port is chosen answers.
    for (uint16_t base : {0x3f8, 0x2f8, 0x2e8}) m().uarts[base];
    m().put_text(cmdline_at, c.line);
    setup_record.hdr.cmd_line_ptr = cmdline_at;
    serial_console_from_cmdline();

    EXPECT_EQ(serial_console_port, c.port) << c.line;
    if (c.port) {
        EXPECT_EQ(m().port_writes(), setup_writes(static_cast<uint16_t>(c.port), c.divisor))
            << c.line;
        EXPECT_EQ(m().uarts[static_cast<uint16_t>(c.port)].divisor, c.divisor);
    } else {
        // Without a chosen port no port I/O happens at all.
        EXPECT_TRUE(m().io.empty()) << c.line;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    setup_serial, serial_options,
    ::testing::Values(
        option_case{"earlyprintk=serial", 0x3f8, 12},
        option_case{"earlyprintk=serial,ttyS1,115200", 0x2f8, 1},
        option_case{"earlyprintk=ttyS0,38400", 0x3f8, 3},
        option_case{"earlyprintk=ttyS3", 0x3f8, 12}, option_case{"earlyprintk=ttyS", 0x3f8, 12},
        option_case{"earlyprintk=,ttyS1", 0x2f8, 12},
        option_case{"earlyprintk=serial,0x2e8,57600", 0x2e8, 2},
        option_case{"earlyprintk=serial,115200", 0x3f8, 1},
        option_case{"earlyprintk=serial,0x0,115200", 0x3f8, 12},
        option_case{"earlyprintk=serial,0xg,115200", 0x3f8, 12},
        option_case{"earlyprintk=serial,0X2F8", 0x3f8, 151},
        option_case{"earlyprintk=serial,ttyS1,0", 0x2f8, 12},
        option_case{"earlyprintk=serial,ttyS1,", 0x2f8, 12},
        // Faster than the UART's clock allows (even past 2^31, read as negative): divisor 1.
        option_case{"earlyprintk=serial,230400", 0x3f8, 1},
        option_case{"earlyprintk=ttyS0,115201", 0x3f8, 1},
        option_case{"earlyprintk=serial,ttyS1,4294967295", 0x2f8, 1},
        option_case{"earlyprintk=serial,ttyS1,3000000000", 0x2f8, 1},
        option_case{"earlyprintk=ttyS1 quiet earlyprintk=serial", 0x3f8, 12},
        option_case{"earlyprintk=serial console=uart,io,0x2f8,9600", 0x3f8, 12},
        option_case{"earlyprintk=vga console=uart,io,0x3f8,9600", 0x3f8, 12},
        option_case{"earlyprintk= console=uart,io,0x2f8,38400", 0x2f8, 3},
        option_case{"earlyprintk=vga", 0, 0},
        option_case{"console=uart8250,io,0x3f8,115200n8", 0x3f8, 1},
        option_case{"console=uart,io,0x3f8,230400", 0x3f8, 1},
        option_case{"console=uart,io,1016,9600", 0x3f8, 12},
        option_case{"console=uart,io,01770,9600", 0x3f8, 12},
        option_case{"console=uart,io,0x2f8,0", 0x2f8, 12},
        option_case{"console=uart,io,0x2f8,", 0x2f8, 12},
        option_case{"console=ttyS0,115200", 0, 0}, option_case{"console=uart,mmio,0x3f8", 0, 0},
        option_case{"console=uart,io,0,9600", 0, 0},
        option_case{"console=uart,io,0x3f8,9600 console=tty0", 0, 0},
        option_case{"quiet", 0, 0}, option_case{"", 0, 0}),
    [](const auto& info) { return case_name(info.index, info.param.line); });
// clang-format on

TEST_F(setup_cmdline, options_ignore_a_command_line_at_or_above_1_mib) {
    m().uarts[0x3f8];
    // A command line at 1 MiB is not read, and neither is a null pointer; neither one gives a port
    // or I/O.
    m().put_text(0x100000, "earlyprintk=serial console=uart,io,0x3f8,9600");
    setup_record.hdr.cmd_line_ptr = 0x100000;
    serial_console_from_cmdline();
    EXPECT_EQ(serial_console_port, 0u);
    EXPECT_TRUE(m().io.empty());

    setup_record.hdr.cmd_line_ptr = 0;
    serial_console_from_cmdline();
    EXPECT_EQ(serial_console_port, 0u);
    EXPECT_TRUE(m().io.empty());
}

TEST_F(setup_cmdline, console_without_speed_keeps_the_uart_speed) {
    // A UART already programmed with divisor 12. Its line control 0x1b with bit 7 set gives the
    // 0x9b write in the trace below.
    m().uarts[0x2f8].divisor = 12;
    m().uarts[0x2f8].line_control = 0x1b;
    m().put_text(cmdline_at, "console=uart,io,0x2f8");
    setup_record.hdr.cmd_line_ptr = cmdline_at;
    serial_console_from_cmdline();

    EXPECT_EQ(serial_console_port, 0x2f8u);
    // The read-back opens the latch, reads both bytes and gives the line control back before
    // the set-up begins.
    const std::vector<port_access> read_back = {{false, 0x2fb, 0x1b}, {true, 0x2fb, 0x9b},
                                                {false, 0x2f8, 12},   {false, 0x2f9, 0},
                                                {true, 0x2fb, 0x1b},  {true, 0x2fb, 0x03}};
    ASSERT_GE(m().io.size(), read_back.size());
    EXPECT_EQ(std::vector<port_access>(m().io.begin(), m().io.begin() + 6), read_back);
    EXPECT_EQ(m().uarts[0x2f8].divisor, 12);
}

TEST_F(setup_cmdline, console_without_speed_and_a_zero_divisor_programs_9600) {
    // A read-back divisor of 0 is replaced by 12, the 9600 divisor.
    m().uarts[0x3f8].divisor = 0;
    m().put_text(cmdline_at, "console=uart8250,io,0x3f8");
    setup_record.hdr.cmd_line_ptr = cmdline_at;
    serial_console_from_cmdline();
    EXPECT_EQ(serial_console_port, 0x3f8u);
    EXPECT_EQ(m().uarts[0x3f8].divisor, 12);
}

TEST_F(setup_cmdline, after_setup_the_console_mirrors_to_the_port) {
    m().uarts[0x3f8];
    serial_port_setup(0x3f8, 115200);
    // Once serial_port_setup has run, console text is mirrored to the port with "\n" sent as
    // "\r\n".
    con_puts("ok\n");
    EXPECT_EQ(m().uarts[0x3f8].sent, "ok\r\n");
    EXPECT_EQ(m().uarts[0x3f8].line_control, 0x03);
    EXPECT_EQ(m().uarts[0x3f8].modem_control, 0x03);
}

// ---- far-segment copies -------------------------------------------------------------------

TEST_F(setup_cmdline, copies_move_every_byte_and_keep_fs) {
    // Count 0 must move nothing. Each round resets the model and sets FS 0xb800, whose base
    // 0xb8000 puts offset 0x10 at 0xb8010 and offset 0x100 at 0xb8100.
    for (uint16_t count : {0, 1, 3, 4, 7, 16}) {
        model_reset();
        m().fs = 0xb800;
        for (int i = 0; i < 32; ++i)
            m().memory[0xb8000 + 0x10 + i] = static_cast<uint8_t>(0x40 + i);

        uint8_t near_buffer[32];
        std::memset(near_buffer, 0xee, sizeof near_buffer);
        copy_in_from_fs(near_buffer, 0x10, count);
        // Bytes past count keep their 0xee fill on the way in and stay 0 on the way out.
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(near_buffer[i], i < count ? 0x40 + i : 0xee) << "count " << count;

        copy_out_to_fs(0x100, near_buffer, count);
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(m().memory[0xb8100 + i], i < count ? 0x40 + i : 0) << "count " << count;
        // FS must still be 0xb800 after both copies.
        EXPECT_EQ(m().fs, 0xb800);
    }
}

}  // namespace
