#pragma once
// The module host's service boundary: what host-side service code (the net services and any
// other stand-in subsystem) uses to offer exports to modules, add commands to the command
// interface and load modules on demand. Everything here is called on the host side with the
// host's own (cdecl) convention; only the exported functions themselves are called by module
// code and must therefore be declared host_abi.

#include <cstddef>
#include <string>
#include <string_view>

#include "host_abi.h"

// One symbol offered to modules. `address` is the function or the variable itself (for a
// variable: the address of its storage). A gpl_only export binds only into a module whose
// license is GPL-compatible.
struct host_export {
    const char* name;
    void* address;
    bool gpl_only;
};

// Adds `count` exports. The table must outlive the host (a static table). A name offered twice
// is reported on stderr and the first one stays bound.
// The host core itself exports the generic library routines, so service code must not offer
// them again: memcpy, memset, memmove, memcmp, strlen, strcmp, strlcpy, find_next_bit,
// get_random_bytes, _cond_resched, printk, kmalloc, kfree, and param_ops_int, param_ops_uint,
// param_ops_bool (the parameter operations).
void host_register_exports(const host_export* table, size_t count);

// One command of the command interface. `run` gets the command's words (argv[0] is the name)
// and returns 0 or a negative error number, which the interface prints as "-17 EEXIST".
// Output goes to stdout. A command that refuses what it was given says what is wrong and what
// it accepts with host_report; one whose words do not have its form (too few or too many, a
// keyword it does not know) returns host_wrong_form, and the interface adds the usage line.
struct host_command {
    const char* name;
    const char* usage;
    int (*run)(int argc, char** argv);
};

// What a command returns when its words do not have the command's form: the interface prints
// "modhost: usage: <usage>" on stderr and reports -22 EINVAL. No error number has this value,
// so an error passed through from a module is never taken for it.
constexpr int host_wrong_form = -0x7fffffff - 1;

// Prints "modhost: <command>: <message>" on stderr, <command> being the name of the command
// that runs ("modhost: <message>" outside a command), and returns `err`:
// return host_report(-22, "brightness %ld ...", value);
// Every message of the host goes through here. The message is shown through host_printable,
// so input it echoes shows every byte it holds: hand it what was read, not what
// host_printable made of it, which would show its backslashes doubled once more.
int host_report(int err, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same for a message made already, which may hold any byte (a NUL among them).
int host_report_text(int err, std::string_view message);
// The command that runs from now on, for host_report; null when none runs.
void host_report_command(const char* command);

// `text` as a message shows it: a byte other than printable ASCII (a control character, DEL,
// any byte from 0x80 on) becomes \xNN, so one that does not show or shows as something else
// (a NUL, a byte-order mark) is seen where it is, and a backslash becomes \\, so that the four
// characters \x01 typed as they are do not look like the byte 0x01.
std::string host_printable(std::string_view text);
// Whether `text` holds printable ASCII and the space only. Names and labels that commands
// print on stdout as they are must pass it.
bool host_is_printable(std::string_view text);

// Flushes stdout. Returns 0, or the error number of the first write to stdout that failed
// (kept from then on, so that the host can still say so when it ends).
int host_flush_output();

// Adds `count` commands. The table must outlive the host.
void host_register_commands(const host_command* table, size_t count);

// Loads the module whose .modinfo carries alias=<alias> from the module directory, unless a
// loaded module already carries that alias. Returns 0 or a negative error number (-2 ENOENT
// when no module file carries the alias or the module directory does not exist, or the load's
// own error).
int host_request_module(const char* alias);

// Symbolic name of an error number, either sign: 17 and -17 give "EEXIST"; "E?" when unknown.
const char* host_errno_name(int err);

// Registration from a static initialiser in any object file:
//   static const host_export net_exports[] = { {"rtnl_lock", (void*)rtnl_lock, false}, ... };
//   static host_registration net_reg(net_exports);
// The host keeps its registries in function-local statics, so the order of static
// initialisation between object files does not matter.
struct host_registration {
    template <size_t n>
    explicit host_registration(const host_export (&table)[n]) {
        host_register_exports(table, n);
    }
    template <size_t n>
    explicit host_registration(const host_command (&table)[n]) {
        host_register_commands(table, n);
    }
    host_registration(const host_export* table, size_t count) {
        host_register_exports(table, count);
    }
    host_registration(const host_command* table, size_t count) {
        host_register_commands(table, count);
    }
};
