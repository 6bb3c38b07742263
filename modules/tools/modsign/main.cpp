// modsign: finishes module files.
//   modsign source --name N --object drv.o --output mod.cpp [--depends a,b] [--vermagic V]
//                  [--source file]... [--info-align N]
//   modsign rebase input.o output.o
//   modsign check --name N [--vermagic V] module.o
//   modsign sign --key key.pem --cert cert input.o output.ko
#include <cstdio>
#include <cstring>
#include <string>

#include "modsign.h"
#include "module/vermagic.h"

namespace {

// Status 2 marks a malformed command line; main returns 1 when a step itself fails.
int usage() {
    std::fprintf(stderr,
                 "usage: modsign source --name N --object drv.o --output mod.cpp [--depends LIST]"
                 " [--vermagic V] [--source FILE]... [--info-align N]\n"
                 "       modsign rebase input.o output.o\n"
                 "       modsign check --name N [--vermagic V] module.o\n"
                 "       modsign sign --key KEY --cert CERT input.o output.ko\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    modsign::source_options opt;
    // The build's own version magic is the default; --vermagic replaces it for source and check.
    opt.vermagic = MODULE_VERMAGIC;
    std::string object, output, key, cert;
    std::string positional[2];
    int npos = 0;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the argument after the flag into `into`. It returns false when the flag is the
        // last argument, and main turns that into the usage message.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "--name")
            ok = value(opt.name);
        else if (a == "--object")
            ok = value(object);
        else if (a == "--output")
            ok = value(output);
        else if (a == "--depends")
            ok = value(opt.depends);
        else if (a == "--vermagic")
            ok = value(opt.vermagic);
        else if (a == "--key")
            ok = value(key);
        else if (a == "--cert")
            ok = value(cert);
        else if (a == "--source") {
            // --source may repeat; the files are hashed in command-line order, so reordering them
            // changes the srcversion tag.
            std::string s;
            ok = value(s);
            opt.sources.push_back(s);
        } else if (a == "--info-align") {
            std::string s;
            // Only plain decimal of at most five digits is accepted, so stoul can neither throw
            // nor overflow. "64" passes, "0x40" and "-1" do not, and 0 passes here but is rejected
            // by make_record_source.
            ok = value(s) && !s.empty() && s.find_first_not_of("0123456789") == std::string::npos &&
                 s.size() < 6;
            if (ok) opt.info_align = unsigned(std::stoul(s));
        } else if (a.size() > 1 && a[0] == '-')
            ok = false;
        else if (npos < 2)
            positional[npos++] = a;
        else
            ok = false;
        // An unknown dashed option, a third positional argument or a flag without its value ends
        // in usage. A lone "-" counts as positional.
        if (!ok) return usage();
    }
    std::string error;
    // Each command needs its required options and an exact positional count, else usage. Options
    // meant for another command, such as --key with check, are accepted and ignored.
    if (cmd == "source" && !opt.name.empty() && !object.empty() && !output.empty() && npos == 0) {
        std::string text;
        if (modsign::make_record_source(object, opt, text, error) &&
            modsign::write_file(output, text, error))
            return 0;
    } else if (cmd == "rebase" && npos == 2) {
        if (modsign::rebase_local_relocations(positional[0], positional[1], error)) return 0;
    } else if (cmd == "check" && !opt.name.empty() && npos == 1) {
        if (modsign::check_module(positional[0], opt.name, opt.vermagic, error)) return 0;
    } else if (cmd == "sign" && !key.empty() && !cert.empty() && npos == 2) {
        if (modsign::sign_module(positional[0], key, cert, positional[1], error)) return 0;
    } else {
        return usage();
    }
    // Reached only when the chosen step returned false, with its message in `error`.
    std::fprintf(stderr, "modsign: %s\n", error.c_str());
    return 1;
}
