// The build's conventions check (modsign check) refuses objects a host could not load as
// modules, and accepts a finished module only under its own name and version magic.
#include <gtest/gtest.h>

#include <string>

#include "run_command.h"
#include "temp_path.h"

namespace {

// `args`: shell words, paths among them quoted.
run_result run(const std::string& args) { return run_command(sh_quote(MODSIGN) + " " + args); }

// Each case runs the tool once. A null message means the run must exit with status 0. Otherwise it
// must exit with status 1, and its output must start with "modsign: " and contain the message. The
// same good object is refused under another name and another vermagic, so those refusals come from
// the arguments, not the file.
TEST(module_check, refuses_what_breaks_the_conventions) {
    struct check_case {
        const char* what;
        std::string args;
        const char* message;  // null: accepted
    };
    const std::string good = sh_quote(MODTEST_UNSIGNED);
    const check_case cases[] = {
        {"finished module", "check --name modtest " + good, nullptr},
        {"position-independent code", "check --name x " + sh_quote(BAD_PIC_OBJECT),
         "(only 1 and 2 are allowed)"},
        {"unwind tables", "check --name x " + sh_quote(BAD_UNWIND_OBJECT),
         "unexpected section .eh_frame"},
        {"another module's name", "check --name dummy " + good,
         "module record name is not \"dummy\""},
        {"another version magic",
         "check --name modtest --vermagic '3.19.3QZ_SMP SMP preempt mod_unload 686' " + good,
         "vermagic is not"},
        {"not an object", "check --name modtest " + sh_quote(MODSIGN_SOURCE), "not an ELF file"},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.what);
        run_result r = run(c.args);
        if (!c.message) {
            EXPECT_EQ(r.status, 0) << r.out;
            continue;
        }
        EXPECT_EQ(r.status, 1);
        // rfind starting at position 0 matches only at the very start, so this checks that the
        // output begins with the prefix.
        EXPECT_EQ(r.out.rfind("modsign: ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

// Both runs write to the same scratch path from temp_path. The first passes an object that is
// already signed; the second passes a key path that does not exist. Each must fail with status 1.
TEST(module_check, sign_refuses_a_signed_file_and_a_missing_key) {
    std::string out = temp_path("twice.ko");
    run_result r = run("sign --key " + sh_quote(MODULE_KEY) + " --cert " + sh_quote(MODULE_CERT) +
                       " " + sh_quote(MODTEST_KO) + " " + sh_quote(out));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("already carries a signature trailer"), std::string::npos) << r.out;
    // The unsigned module is used here so that the missing key is the only reason for refusal.
    r = run("sign --key /nonexistent/key.pem --cert " + sh_quote(MODULE_CERT) + " " +
            sh_quote(MODTEST_UNSIGNED) + " " + sh_quote(out));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("modsign: /nonexistent/key.pem: cannot open"), std::string::npos) << r.out;
}

}  // namespace
