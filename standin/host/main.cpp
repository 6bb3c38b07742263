// modhost: the stand-in module host.
//   modhost [--cert FILE] [--module-dir DIR] [--allow-unsigned] [--test-read-hidden-params]
//           [COMMAND ARG...]
// With a command it runs that one command; without, it reads commands from stdin, one per
// line. Loaded modules are unloaded (exit entries run) before it ends.
// --test-read-hidden-params lets "param" read parameters whose permissions forbid reading
// (those with permissions 0 are set only at load), for tests that check a load argument.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "module_linker.h"
#include "signature.h"

#ifndef MODHOST_DEFAULT_CERT
#define MODHOST_DEFAULT_CERT ""
#endif
#ifndef MODHOST_DEFAULT_MODULE_DIR
#define MODHOST_DEFAULT_MODULE_DIR "."
#endif

int main(int argc, char** argv) {
    std::string cert = MODHOST_DEFAULT_CERT;
    settings().module_dir = MODHOST_DEFAULT_MODULE_DIR;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        if (!std::strcmp(argv[i], "--cert") && i + 1 < argc)
            cert = argv[++i];
        else if (!std::strcmp(argv[i], "--module-dir") && i + 1 < argc)
            settings().module_dir = argv[++i];
        else if (!std::strcmp(argv[i], "--allow-unsigned"))
            settings().allow_unsigned = true;
        else if (!std::strcmp(argv[i], "--test-read-hidden-params"))
            settings().read_hidden_params = true;
        else {
            bool takes_value =
                !std::strcmp(argv[i], "--cert") || !std::strcmp(argv[i], "--module-dir");
            std::fprintf(
                stderr,
                takes_value ? "modhost: %s needs a value\n" : "modhost: unknown option '%s'\n",
                argv[i]);
            std::fprintf(stderr,
                         "usage: modhost [--cert FILE] [--module-dir DIR] "
                         "[--allow-unsigned] [--test-read-hidden-params] "
                         "[COMMAND ARG...]\n");
            return 2;
        }
    }
    std::string error;
    if (load_host_certificate(cert, error) != 0) {
        std::fprintf(stderr, "modhost: %s\n", error.c_str());
        if (!settings().allow_unsigned) return 1;
    }
    if (settings().allow_unsigned) std::fprintf(stderr, "modhost: unsigned modules allowed\n");
    if (settings().read_hidden_params)
        std::fprintf(stderr, "modhost: parameters read whatever their permissions (test switch)\n");
    int status;
    if (i < argc) {
        std::string line;
        for (int k = i; k < argc; ++k) line += std::string(k > i ? " " : "") + argv[k];
        status = run_command_line(line) < 0 ? 1 : 0;
    } else {
        status = run_script(stdin);
    }
    unload_all_modules();
    std::fflush(stdout);
    return status;
}
