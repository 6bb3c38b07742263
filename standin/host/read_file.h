#pragma once
// Reading the files the host is given (module files, its certificate) whole.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

// Reads the regular file at `path` into `out`. Anything else is refused before it is opened:
// a directory reads as nothing, and a FIFO or a device may block or never end. Returns 0, or
// a negative error number with `error` saying what the path is or why it cannot be read
// ("is a directory, not a regular file", "cannot be read: Permission denied").
inline int read_regular_file(const std::string& path, std::string& out, std::string& error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        int err = errno;
        error = std::string("cannot be read: ") + std::strerror(err);
        return -err;
    }
    if (!S_ISREG(st.st_mode)) {
        const char* kind = S_ISDIR(st.st_mode)    ? "is a directory, "
                           : S_ISFIFO(st.st_mode) ? "is a FIFO, "
                           : S_ISCHR(st.st_mode)  ? "is a character device, "
                           : S_ISBLK(st.st_mode)  ? "is a block device, "
                           : S_ISSOCK(st.st_mode) ? "is a socket, "
                                                  : "is ";
        error = std::string(kind) + "not a regular file";
        return S_ISDIR(st.st_mode) ? -EISDIR : -EINVAL;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        int err = errno ? errno : EIO;
        error = std::string("cannot be read: ") + std::strerror(err);
        return -err;
    }
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return 0;
}
