#pragma once
// The command interface: built-in module commands plus those service code registers.

#include <cstdio>
#include <string>

// Runs one command line (words split at blanks; blank lines and lines starting with '#' do
// nothing). Prints "<command>: <number> <NAME>" on stdout when the command fails and returns
// its error (0 on success). What is wrong goes to stderr, "modhost: ..." (the command's usage
// line where its words do not have its form). A line holding a NUL byte is refused whole.
int run_command_line(const std::string& line);

// Runs every line of `in` as a command, echoing nothing. Returns 0 when every command
// succeeded, else 1. The "quit" or "exit" command ends the script early. A read error ends it
// too, said with `source` ("standard input"), and a line it cut short is not run.
int run_script(std::FILE* in, const char* source);
