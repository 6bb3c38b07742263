#pragma once
// The command interface: built-in module commands plus those service code registers.

#include <cstddef>
#include <cstdio>
#include <string>

// The most bytes a command line may have, its newline not counted: far more than any command
// can use (a path takes at most 4096). A longer line is refused whole, with a short beginning of
// it shown, and the host keeps no more of it than this.
constexpr size_t command_line_limit = 65536;

// Runs one command line (words split at blanks; blank lines and lines starting with '#' do
// nothing). Prints "<command>: <number> <NAME>" on stdout when the command fails and returns
// its error (0 on success). What is wrong goes to stderr, "modhost: ..." (the command's usage
// line where its words do not have its form). A line holding a NUL byte is refused whole, and
// so is one longer than command_line_limit (-7 E2BIG).
int run_command_line(const std::string& line);

// Runs every line of `in` as a command, echoing nothing. Returns 0 when every command
// succeeded, else 1. The "quit" or "exit" command ends the script early. A read error ends it
// too, said with `source` ("standard input"), and a line it cut short is not run. So does a
// failed write to stdout (host_flush_output), which the caller reports. A line longer than
// command_line_limit is refused as soon as it passes the limit, and the rest of it is read up
// to its newline and dropped: the host keeps no more than the limit of any line.
int run_script(std::FILE* in, const char* source);
