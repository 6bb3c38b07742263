// The boot string and number routines (32-bit build) on their edge cases.
#include <gtest/gtest.h>

#include "boot_string.h"

namespace {

// One comparison and the exact result it must give. Only -1, 0 and 1 are expected, so the routine
// must report the sign of the first difference, not the difference of the bytes.
struct compare_case {
    const char *a, *b;
    size_t n;
    int expected;
};

TEST(loader_boot_string, str_compare_n) {
    // "\x80" against "\x7f" must give 1, so bytes compare as unsigned. With n 0 nothing is
    // compared. "a" against "" stops at the shorter string's terminator even though n is 5.
    const compare_case cases[] = {
        {"abc", "abd", 2, 0}, {"abc", "abd", 3, -1}, {"abd", "abc", 3, 1}, {"a", "", 5, 1},
        {"", "a", 5, -1},     {"xyz", "abc", 0, 0},  {"ab", "ab", 10, 0},  {"\x80", "\x7f", 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(str_compare_n(c.a, c.b, c.n), c.expected) << c.a << " vs " << c.b << " n=" << c.n;
}

// Base 0 takes the base from the prefix: "0x1F" reads as 31 and "017" as octal 15. "0x" with no
// hex digit after it ends at index 1, having read only the 0.
struct parse_case {
    const char* text;
    unsigned base;
    uint64_t value;
    size_t end;  // index of the byte that ended the number
};

TEST(loader_boot_string, parse_u64) {
    // "19" in base 8 reads the 1 and stops at the 9. "0xg" in base 16 stops at the g, having read
    // the 0. The 20-digit text is 2^64 + 1 and comes back as 1.
    const parse_case cases[] = {
        {"0x1F", 0, 31, 4},
        {"0x", 0, 0, 1},
        {"017", 0, 15, 3},
        {"0xg", 16, 0, 2},
        {"19", 8, 1, 1},
        {"123z", 0, 123, 3},
        {"0X10", 16, 16, 4},
        {"ff", 16, 255, 2},
        {"", 10, 0, 0},
        {"z", 36, 0, 0},
        {"18446744073709551617", 10, 1, 20},  // wraps modulo 2^64
    };
    for (const auto& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(parse_u64(c.text, &end, c.base), c.value) << c.text << " base " << c.base;
        EXPECT_EQ(end - c.text, static_cast<ptrdiff_t>(c.end)) << c.text << " base " << c.base;
    }
    // A null end pointer must be accepted; the value is still returned.
    EXPECT_EQ(parse_u64("42", nullptr, 10), 42u);
}

// An empty needle matches at the haystack's start. A needle longer than the haystack gives null.
// The first of overlapping candidates ("ab" at 1, not 0) is the one returned.
TEST(loader_boot_string, find_substring) {
    const char* hay = "aab";
    EXPECT_EQ(find_substring(hay, ""), hay);
    EXPECT_EQ(find_substring(hay, "aabb"), nullptr);
    EXPECT_EQ(find_substring(hay, "ab"), hay + 1);
    EXPECT_EQ(find_substring(hay, "b"), hay + 2);
    EXPECT_EQ(find_substring(hay, "ba"), nullptr);
    // Two empty literals need not share storage, so the two calls are compared with each other
    // rather than with a literal's address.
    EXPECT_EQ(find_substring("", ""), find_substring("", ""));
}

TEST(loader_boot_string, lengths) {
    EXPECT_EQ(str_length_max("abcdef", 3), 3u);
    EXPECT_EQ(str_length_max("ab", 3), 2u);
    EXPECT_EQ(str_length_max("abc", 0), 0u);
    EXPECT_EQ(str_length(""), 0u);
    EXPECT_EQ(str_length("abc"), 3u);
}

// The destination lies 3 bytes below the source and overlaps it. An ascending copy reads each byte
// before overwriting it, so buf[i] becomes i + 3 for every i < n. Every byte from n on keeps its
// value, and the destination is returned. Lengths 0 to 11 cover the empty copy and short tails.
TEST(loader_boot_string, mem_copy_ascending_overlap_and_tail) {
    for (unsigned n = 0; n < 12; ++n) {
        unsigned char buf[32];
        for (int i = 0; i < 32; ++i) buf[i] = static_cast<unsigned char>(i);
        EXPECT_EQ(mem_copy(buf, buf + 3, n), buf);  // destination below its overlapping source
        for (unsigned i = 0; i < 32; ++i)
            ASSERT_EQ(buf[i], i < n ? i + 3 : i) << "n=" << n << " i=" << i;
    }
}

TEST(loader_boot_string, mem_differs) {
    EXPECT_EQ(mem_differs("abc", "abc", 3), 0);
    EXPECT_EQ(mem_differs("abc", "abd", 3), 1);
    EXPECT_EQ(mem_differs("abc", "abd", 2), 0);
    // mem_differs only reports whether the bytes differ, as 1, whichever side is larger.
    EXPECT_EQ(mem_differs("b", "a", 1), 1);  // no order reported
}

}  // namespace
