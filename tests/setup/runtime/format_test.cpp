// The formatter: conversions, flags, width, precision and qualifiers; fmt_print's bound.
#include "setup_fixture.h"

#include <string>

#include "case_name.h"
#include "format.h"

namespace {

// Fills the buffer with 0x7e first, so a missing terminator is caught by the buffer[n] check.
// Returns exactly the n characters the formatter reports.
std::string fmt(const char* format, ...) {
    char buffer[512];
    std::memset(buffer, 0x7e, sizeof buffer);
    va_list args;
    va_start(args, format);
    int n = fmt_vformat(buffer, format, args);
    va_end(args);
    EXPECT_EQ(buffer[n], '\0') << format;
    return std::string(buffer, static_cast<size_t>(n));
}

int bounded(char* buffer, uint32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = fmt_vformat_bounded(buffer, size, format, args);
    va_end(args);
    return n;
}

struct one_number {
    const char* format;
    uint32_t value;
    const char* expected;
};

// Lets gtest print a failing case as its format and its value.
void PrintTo(const one_number& c, std::ostream* os) { *os << '"' << c.format << "\" " << c.value; }

class numbers : public ::testing::TestWithParam<one_number> {};

TEST_P(numbers, format_as_expected) {
    const one_number& c = GetParam();
    EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
}

// Notable cases: the sign counts toward the width ('%05d' of -42 gives '-0042'), '-' beats '0',
// '+' beats ' ', and both are dropped for unsigned and hex. 'h' keeps the low 16 bits (0x18000
// becomes 0x8000, so -32768 when signed), '%lld' comes out as '%ld', and '%p' pads to eight hex
// digits with any '#' prefix counted. Unknown or unfinished conversions echo '%' and the letter.
INSTANTIATE_TEST_SUITE_P(
    setup_conversions, numbers,
    ::testing::Values(
        one_number{"%5d", 42, "   42"}, one_number{"%-5d|", 42, "42   |"},
        one_number{"%05d", 42, "00042"}, one_number{"%05d", uint32_t(-42), "-0042"},
        one_number{"%-05d|", uint32_t(-42), "-42  |"}, one_number{"%+d", 5, "+5"},
        one_number{"% d", 5, " 5"}, one_number{"%+ d", 5, "+5"}, one_number{"%+u", 5, "5"},
        one_number{"% x", 5, "5"}, one_number{"%d", 0x80000000u, "-2147483648"},
        one_number{"%u", 0xffffffffu, "4294967295"}, one_number{"%i", uint32_t(-7), "-7"},
        one_number{"%#x", 255, "0xff"}, one_number{"%#X", 255, "0XFF"}, one_number{"%#o", 8, "010"},
        one_number{"%#x", 0, "0x0"}, one_number{"%#o", 0, "00"},
        one_number{"%#08x", 255, "0x0000ff"}, one_number{"%#8x", 255, "    0xff"},
        one_number{"%o", 0xffffffffu, "37777777777"}, one_number{"%.3d", 7, "007"},
        one_number{"%.0d", 0, "0"}, one_number{"%05.3d", 7, "00007"},
        one_number{"%5.3d", 7, "  007"}, one_number{"%-6.3d|", uint32_t(-7), "-007  |"},
        one_number{"%.d", 3, "3"}, one_number{"%x", 0xffffffffu, "ffffffff"},
        one_number{"%X", 0xabcdefu, "ABCDEF"}, one_number{"%hd", 0x18000, "-32768"},
        one_number{"%hu", 0x18000, "32768"}, one_number{"%hx", 0x12345678, "5678"},
        one_number{"%ld", uint32_t(-3), "-3"}, one_number{"%Lu", 9, "9"},
        one_number{"%lld", 1, "%ld"}, one_number{"%p", 0x1234, "00001234"},
        one_number{"%10p", 0x1234, "      1234"}, one_number{"%#p", 0x1234, "0X001234"},
        one_number{"%hp", 0x12345678, "12345678"}, one_number{"%c", 'A', "A"},
        one_number{"%3c", 'A', "  A"}, one_number{"%-3c|", 'A', "A  |"},
        one_number{"%03.1c", 'A', "  A"}, one_number{"%%", 1, "%"}, one_number{"%5%", 1, "%"},
        one_number{"%q", 1, "%q"}, one_number{"%5q", 1, "%q"}, one_number{"%-#08.3lq", 1, "%q"},
        one_number{"ab%", 1, "ab%"}, one_number{"%08", 1, "%"}),
    [](const auto& info) { return case_name(info.index, info.param.format); });

TEST(setup_format, text_conversion_cuts_pads_and_ignores_numeric_flags) {
    EXPECT_EQ(fmt("%.2s", "abcdef"), "ab");
    EXPECT_EQ(fmt("%5s", "ab"), "   ab");
    EXPECT_EQ(fmt("%-5s|", "ab"), "ab   |");
    EXPECT_EQ(fmt("%05s", "ab"), "   ab");
    EXPECT_EQ(fmt("%+#s", "ab"), "ab");
    EXPECT_EQ(fmt("%.0s|", "ab"), "|");
    EXPECT_EQ(fmt("%.*s|", -3, "abc"), "|") << "a negative '*' precision counts as 0";
    // Width pads after the precision cut: 'x' is kept, then padded to four characters.
    EXPECT_EQ(fmt("%4.1s", "xyz"), "   x");
}

TEST(setup_format, star_takes_width_and_precision_from_the_arguments) {
    // A negative '*' width left-justifies as '-' would, so -4 gives '7' and three spaces.
    EXPECT_EQ(fmt("%*d|", -4, 7), "7   |");
    EXPECT_EQ(fmt("%*d", 4, 7), "   7");
    EXPECT_EQ(fmt("%.*d", 3, 7), "007");
    EXPECT_EQ(fmt("%*.*d|%s", 6, 4, 42, "z"), "  0042|z");
    EXPECT_EQ(fmt("%*c|", -2, 'x'), "x |");
}

// b starts at -1 and ends at 2, so even '%hn' writes the whole 32-bit value. The counts at the
// three points are 0, 2 and 5.
TEST(setup_format, n_stores_the_count_so_far_whatever_the_qualifier) {
    int32_t a = -1, b = -1, c = -1;
    EXPECT_EQ(fmt("%n12%hn345%ln", &a, &b, &c), "12345");
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 5);
}

TEST(setup_format, empty_format_stores_only_the_nul) { EXPECT_EQ(fmt(""), ""); }

// Worked row: '%03X' of 0x12 gives '012', '%4d' of 80 gives two spaces then '80', and '%-7s' pads
// '25' to seven.
TEST(setup_format, video_menu_row) {
    EXPECT_EQ(fmt("%c %03X %4dx%-7s %-6s", '0', 0x12, 80, "25", "VGA"),
              "0 012   80x25      VGA   ");
}

// The count excludes the NUL, so 'i586' gives 4.
TEST(setup_format, to_buffer_returns_the_stored_count) {
    char buffer[32];
    EXPECT_EQ(fmt_to_buffer(buffer, "i%d86", 5), 4);
    EXPECT_STREQ(buffer, "i586");
}

using setup_format_print = setup_test;

// The count is of formatted characters: 4 for 'x=3' and a newline, not the five the screen
// receives.
TEST_F(setup_format_print, counts_a_newline_once_and_prints_cr_lf) {
    EXPECT_EQ(fmt_print("x=%d\n", 3), 4);
    EXPECT_EQ(m().teletype, "x=3\r\n");
}

// A NUL from '%c' stops the screen output after 'ab', yet the returned count still includes it and
// 'de'.
TEST_F(setup_format_print, a_nul_character_ends_the_printed_text_but_not_the_count) {
    EXPECT_EQ(fmt_print("ab%cde", 0), 5);
    EXPECT_EQ(m().teletype, "ab");
}

TEST_F(setup_format_print, text_beyond_1023_characters_is_cut_not_written_past_the_buffer) {
    // 3000 formatted characters through a 1024-byte buffer: the first 1023 reach the screen,
    // the count is the full one, and %n after the cut still sees the full count.
    int32_t seen = 0;
    // 'ab' plus 5 in a width of 2000 is 2002 at %n, and '|' makes 2003. The screen gets 'ab' and
    // 1021 spaces, because the digit would be character 2002.
    EXPECT_EQ(fmt_print("%s%2000d%n|", "ab", 5, &seen), 2003);
    EXPECT_EQ(seen, 2002);
    ASSERT_EQ(m().teletype.size(), 1023u);
    EXPECT_EQ(m().teletype.substr(0, 3), "ab ");
    EXPECT_EQ(m().teletype.back(), ' ');
}

// Size 4 holds 'abc' and the NUL, while the return value, 8, is the full length of 'abcdef-5'.
// Size 1 holds only the NUL against a full length of 2 for 'ff'.
TEST(setup_format, bounded_formatting_keeps_to_its_size) {
    char buffer[8];
    std::memset(buffer, 0x7e, sizeof buffer);
    EXPECT_EQ(bounded(buffer, 4, "%s%d", "abcdef", -5), 8);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], 0x7e) << "nothing past the given size";
    EXPECT_EQ(bounded(buffer, 1, "%x", 0xffu), 2);
    EXPECT_STREQ(buffer, "");
}

}  // namespace
