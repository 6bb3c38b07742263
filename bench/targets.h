#pragma once
// The targets a benchmark prints beside its figures, counted over the run: each judged figure
// ends its line with " (target <= LIMIT)" and " MISSED" when it is above the limit, and the
// run's last line says "missed targets: N of M" (and "; K not measured" for figures that could
// not be taken). The same form as bench/loader/run_bench.py prints, so one grep finds them all.

#include <cstdio>

struct target_count {
    unsigned judged = 0, missed = 0, unmeasured = 0;

    // Ends the line with " (target <= limit_text)", and " MISSED" when value is above limit.
    template <typename T>
    void judge(T value, T limit, const char* limit_text) {
        judged++;
        std::printf(" (target <= %s)", limit_text);
        if (value > limit) {
            missed++;
            std::printf(" MISSED");
        }
        std::printf("\n");
    }

    // The run's last line.
    void print_summary() const {
        std::printf("missed targets: %u of %u", missed, judged);
        if (unmeasured) std::printf("; %u not measured", unmeasured);
        std::printf("\n");
    }
};
