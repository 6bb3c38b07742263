// modhost: the stand-in module host.
//   modhost [--cert FILE] [--module-dir DIR] [--allow-unsigned] [--test-read-hidden-params]
//           [COMMAND ARG...]
// With a command it runs that one command; without, it reads commands from stdin, one per
// line. Loaded modules are unloaded (exit entries run) before it ends. Output that could not
// be written, like commands that could not be read, ends it with status 1 and says so: a
// standard output whose reader has ended too (the host takes no SIGPIPE; it reads no further
// command and says so once, on stderr).
// --test-read-hidden-params lets "param" read parameters whose permissions forbid reading
// (those with permissions 0 are set only at load), for tests that check a load argument.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "host_api.h"
#include "module_linker.h"
#include "signature.h"

#ifndef MODHOST_DEFAULT_CERT
#define MODHOST_DEFAULT_CERT ""
#endif
#ifndef MODHOST_DEFAULT_MODULE_DIR
#define MODHOST_DEFAULT_MODULE_DIR "."
#endif

namespace {

constexpr const char usage[] =
    "usage: modhost [--cert FILE] [--module-dir DIR] [--allow-unsigned] "
    "[--test-read-hidden-params] [COMMAND ARG...]";

}  // namespace

int main(int argc, char** argv) {
    // A write to a pipe whose reader has gone fails with EPIPE instead of ending the host
    // without a word; that failure is reported as any other failed write to stdout.
    std::signal(SIGPIPE, SIG_IGN);
    std::string cert = MODHOST_DEFAULT_CERT;
    settings().module_dir = MODHOST_DEFAULT_MODULE_DIR;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        bool takes_value = !std::strcmp(argv[i], "--cert") || !std::strcmp(argv[i], "--module-dir");
        if (takes_value && i + 1 < argc && !argv[i + 1][0])
            return host_report(2, "%s '' is empty; it takes the path of a %s", argv[i],
                               !std::strcmp(argv[i], "--cert") ? "certificate file" : "folder");
        if (!std::strcmp(argv[i], "--cert") && i + 1 < argc)
            cert = argv[++i];
        else if (!std::strcmp(argv[i], "--module-dir") && i + 1 < argc)
            settings().module_dir = argv[++i];
        else if (!std::strcmp(argv[i], "--allow-unsigned"))
            settings().allow_unsigned = true;
        else if (!std::strcmp(argv[i], "--test-read-hidden-params"))
            settings().read_hidden_params = true;
        else {
            host_report(2, takes_value ? "%s needs a value" : "unknown option '%s'", argv[i]);
            return host_report(2, "%s", usage);
        }
    }
    std::string error;
    if (load_host_certificate(cert, error) != 0) {
        host_report(1, "%s", error.c_str());
        if (!settings().allow_unsigned) return 1;
    }
    if (settings().allow_unsigned) host_report(0, "unsigned modules allowed");
    if (settings().read_hidden_params)
        host_report(0, "parameters read whatever their permissions (test switch)");
    int status;
    if (i < argc) {
        std::string line;
        for (int k = i; k < argc; ++k) line += std::string(k > i ? " " : "") + argv[k];
        status = run_command_line(line) < 0 ? 1 : 0;
    } else {
        status = run_script(stdin, "standard input");
    }
    unload_all_modules();
    if (int err = host_flush_output())
        status = host_report(1,
                             "cannot write standard output: %s; what the commands printed "
                             "there is lost, and no command after that was run",
                             std::strerror(err));
    return status;
}
