// Runs a command line through the shell and collects what it printed (stdout and stderr
// together) and its exit status, as a user at a terminal would see them. Every path or other
// value that goes into such a line goes through sh_quote, so that a blank, a comma, a quote or
// a non-ASCII letter in it (a checkout can sit at any path) reaches the program as it is.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

// `word` as one word of a /bin/sh command line: in single quotes, each ' in it written '\''.
inline std::string sh_quote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The words of `program` (a runner's words, split at blanks, then the program), each quoted.
inline std::string sh_command(const std::string& runner, const std::string& program) {
    std::string line;
    for (size_t start = 0; start < runner.size();) {
        size_t blank = runner.find(' ', start);
        if (blank == std::string::npos) blank = runner.size();
        if (blank > start) line += sh_quote(runner.substr(start, blank - start)) + " ";
        start = blank + 1;
    }
    return line + sh_quote(program);
}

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
