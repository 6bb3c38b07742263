// image_join: writes the boot image from its linked parts and the kernel proper it carries.
#include "join_error.h"
#include "join_files.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Parses the command line into join_paths, requires every option, and runs the join. A join_error
// becomes a message naming its file and exit status 1, a usage problem gives status 2, and success
// returns 0.
constexpr const char* tool = "image_join";

void usage() {
    std::fprintf(stderr,
                 "usage: %s --setup-elf F --setup-bin F --pm-elf F --pm-bin F "
                 "--kernel-elf F -o OUTPUT\n",
                 tool);
}

}  // namespace

int main(int argc, char** argv) {
    image::join_paths paths;
    struct option {
        const char* flag;
        std::string* value;
    } options[] = {
        {"--setup-elf", &paths.setup_elf},   {"--setup-bin", &paths.setup_bin},
        {"--pm-elf", &paths.pm_elf},         {"--pm-bin", &paths.pm_bin},
        {"--kernel-elf", &paths.kernel_elf}, {"-o", &paths.output},
    };
    for (int i = 1; i < argc; ++i) {
        bool known = false;
        for (auto& o : options) {
            // A flag in last place with no value after it falls through to the unexpected-argument
            // error; a repeated flag keeps its last value.
            if (std::strcmp(argv[i], o.flag) == 0 && i + 1 < argc) {
                *o.value = argv[++i];
                known = true;
                break;
            }
        }
        if (!known) {
            std::fprintf(stderr, "%s: unexpected argument '%s'\n", tool, argv[i]);
            usage();
            return 2;
        }
    }
    // An empty value counts as missing, so an option given an empty string is refused here too.
    for (auto& o : options) {
        if (o.value->empty()) {
            std::fprintf(stderr, "%s: missing %s\n", tool, o.flag);
            usage();
            return 2;
        }
    }
    try {
        image::join_image_files(paths);
    } catch (const image::join_error& e) {
        std::fprintf(stderr, "%s: %s: %s\n", tool, e.file().c_str(), e.what());
        return 1;
    }
    return 0;
}
