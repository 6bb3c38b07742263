// Runs a command line through the shell and collects what it printed (stdout and stderr
// together) and its exit status, as a user at a terminal would see them.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct run_result {
    std::string out;
    int status;  // the exit status, or -1 when the command did not exit normally
};

// `redirect` says where stderr goes ("2>&1": into `out`).
inline run_result run_command(const std::string& command_line,
                              const std::string& redirect = "2>&1") {
    std::string cmd = command_line + " " + redirect;
    FILE* p = popen(cmd.c_str(), "r");
    run_result r{{}, -1};
    if (!p) return r;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}
