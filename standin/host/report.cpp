#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "host_api.h"

namespace {

// The command whose refusals host_report prints, or null outside a command.
const char* reporting_command = nullptr;

// errno of the first write to stdout that failed, 0 while none has.
int output_error = 0;

// A byte that shows as itself: printable ASCII, the space included.
bool printable(char c) { return c >= 0x20 && c < 0x7f; }

}  // namespace

void host_report_command(const char* command) { reporting_command = command; }

bool host_is_printable(std::string_view text) {
    for (char c : text)
        if (!printable(c)) return false;
    return true;
}

std::string host_printable(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            shown += "\\\\";
            continue;
        }
        if (printable(c)) {
            shown += c;
            continue;
        }
        shown += "\\x";
        shown += hex[byte >> 4];
        shown += hex[byte & 15];
    }
    return shown;
}

int host_report(int err, const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string message(length > 0 ? size_t(length) + 1 : 1, '\0');
    if (length > 0) std::vsnprintf(message.data(), message.size(), format, again);
    va_end(again);
    message.resize(length > 0 ? size_t(length) : 0);
    return host_report_text(err, message);
}

int host_report_text(int err, std::string_view message) {
    // One write for the whole line, so that lines from several threads do not mix.
    std::string line = "modhost: ";
    if (reporting_command) line += std::string(reporting_command) + ": ";
    line += host_printable(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return err;
}

int host_flush_output() {
    errno = 0;
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && !output_error)
        output_error = errno ? errno : EIO;
    return output_error;
}
