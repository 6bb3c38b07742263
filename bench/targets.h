#pragma once
// The targets a benchmark prints beside its figures, counted over the run: each judged figure
// ends its line with " (target <= LIMIT)" and " MISSED" when it is above the limit, and the
// run's last line says "missed targets: N of M" (and "; K not measured" for figures that could
// not be taken). The same form as bench/loader/run_bench.py prints, so one grep finds them all.

#include <cstdio>

struct target_count {
    unsigned judged = 0, missed = 0, unmeasured = 0;
    std::FILE* out = stdout;  // where the marks and the last line go

    // Ends the line with " (target <= limit_text)", and " MISSED" when value is above limit.
    template <typename T>
    void judge(T value, T limit, const char* limit_text) {
        judged++;
        std::fprintf(out, " (target <= %s)", limit_text);
        if (value > limit) {
            missed++;
            std::fprintf(out, " MISSED");
        }
        std::fprintf(out, "\n");
    }

    // The run's last line.
    void print_summary() const {
        std::fprintf(out, "missed targets: %u of %u", missed, judged);
        if (unmeasured) std::fprintf(out, "; %u not measured", unmeasured);
        std::fprintf(out, "\n");
    }
};
