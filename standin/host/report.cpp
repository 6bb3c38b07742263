#include <cstdarg>
#include <cstdio>

#include "host_api.h"

namespace {

// The command whose refusals host_report prints, or null outside a command.
const char* reporting_command = nullptr;

}  // namespace

void host_report_command(const char* command) { reporting_command = command; }

int host_report(int err, const char* format, ...) {
    std::fputs("modhost: ", stderr);
    if (reporting_command) std::fprintf(stderr, "%s: ", reporting_command);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    return err;
}
