// The one error type of the image joiner: a problem with a named input or output file. The
// driver prints it as "<tool>: <file>: <what>".
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace image {

class join_error : public std::runtime_error {
public:
    join_error(std::string file, const std::string& what)
        : std::runtime_error(what), file_(std::move(file)) {}
    const std::string& file() const { return file_; }

private:
    std::string file_;
};

// A number as the messages show it: 0x and lower-case hex digits.
inline std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace image
