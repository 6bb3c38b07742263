// bench/targets.h: each judged figure's line ends with its bound, and " MISSED" only when the
// figure is above it; the last line counts the missed among the judged.
#include "targets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Everything written to f so far.
std::string written(std::FILE* f) {
    std::string text;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    return text;
}

class bench_targets : public ::testing::Test {
protected:
    void SetUp() override {
        out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        targets.out = out;
    }
    void TearDown() override {
        if (out) std::fclose(out);
    }
    std::FILE* out = nullptr;
    target_count targets;
};

TEST_F(bench_targets, marks_figures_above_their_bound_and_counts_them) {
    // Below, at and above a bound, as the benchmarks judge ratios and byte counts.
    targets.judge(0.95, 0.96, "0.96");
    targets.judge(0.96, 0.96, "0.96");
    targets.judge(0.9601, 0.96, "0.96");
    targets.judge(4095u, 4096u, "4096");
    targets.judge(4096u, 4096u, "4096");
    targets.judge(4097u, 4096u, "4096");
    targets.print_summary();
    EXPECT_EQ(written(out),
              " (target <= 0.96)\n"
              " (target <= 0.96)\n"
              " (target <= 0.96) MISSED\n"
              " (target <= 4096)\n"
              " (target <= 4096)\n"
              " (target <= 4096) MISSED\n"
              "missed targets: 2 of 6\n");
}

TEST_F(bench_targets, last_line_names_figures_not_measured) {
    targets.judge(2.0, 1.1, "1.10");
    targets.unmeasured = 2;
    targets.print_summary();
    EXPECT_EQ(written(out), " (target <= 1.10) MISSED\nmissed targets: 1 of 1; 2 not measured\n");
}

}  // namespace
