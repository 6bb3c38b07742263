// The host's command interface, driven as tests and users drive it: a script on stdin, one
// command per line, or one command on the command line.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "run_command.h"
#include "temp_path.h"

namespace {

// Runs modhost with `options`, feeding `script` on stdin; stdout and stderr together.
run_result run_host(const std::string& options, const std::string& script) {
    std::string script_path = temp_path("modhost_script.txt");
    std::ofstream(script_path) << script;
    return run_command(std::string(MODHOST) + " " + options + " < '" + script_path + "'");
}

TEST(module_cli, prints_each_failure_with_its_number_and_name) {
    run_result r = run_host("", std::string("# refusals\n\nload ") + MODTEST_DIR +
                                    "/modtest_oldmagic.ko\nunload nothing\nbogus\nload\nlist\n");
    EXPECT_NE(r.out.find("version magic '3.19.3QZ_SMP SMP preempt mod_unload 686' should be "
                         "'3.19.3QZ_SMP SMP preempt mod_unload 686 '"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nload: -8 ENOEXEC\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nunload: -2 ENOENT\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nbogus: -22 EINVAL\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("usage: load FILE|NAME"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
}

TEST(module_cli, unsigned_files_need_the_setting_which_says_so) {
    std::string path = temp_path("modtest_unsigned.ko");
    {
        std::ifstream in(MODTEST_UNSIGNED, std::ios::binary);
        std::ofstream(path, std::ios::binary) << in.rdbuf();
    }
    // modtest imports symbols only the test host offers: past the signature, binding fails.
    run_result r = run_host("", "load " + path + "\n");
    EXPECT_NE(r.out.find("module is not signed\nload: -126 ENOKEY"), std::string::npos) << r.out;
    r = run_host("--allow-unsigned", "load " + path + "\n");
    EXPECT_NE(r.out.find("unsigned modules allowed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("loading it anyway"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unknown symbol modtest_"), std::string::npos) << r.out;
}

TEST(module_cli, loads_lists_and_unloads_dummy) {
    const std::string read_hidden = "--test-read-hidden-params";
    run_result r = run_host(read_hidden,
                            "load dummy\nparam dummy numdummies\nlist\nload dummy\n"
                            "unload dummy\nlist\nrequest rtnl-link-dummy\nlist\n");
    EXPECT_NE(r.out.find("loaded dummy\nnumdummies=1\ndummy "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 0 live\nmodhost: " DUMMY_KO ": module dummy is already loaded\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("load: -17 EEXIST\nunloaded dummy\nrequested rtnl-link-dummy\ndummy "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 1);

    r = run_host(read_hidden, "load dummy numdummies=3\nparam dummy numdummies\n");
    EXPECT_EQ(r.out,
              "modhost: parameters read whatever their permissions (test switch)\n"
              "loaded dummy\nnumdummies=3\n");
    EXPECT_EQ(r.status, 0);
}

// numdummies has permissions 0: set at load, not visible afterwards, except to tests that say
// so with the switch.
TEST(module_cli, param_honours_the_permissions_without_the_test_switch) {
    run_result r = run_host("", "load dummy numdummies=2\nparam dummy numdummies\n");
    EXPECT_EQ(r.out,
              "loaded dummy\nmodhost: dummy: parameter 'numdummies' is not readable after "
              "loading (permissions 0000)\nparam: -13 EACCES\n");
    EXPECT_EQ(r.status, 1);
    r = run_host("--test-read-hidden-params", "load dummy numdummies=2\nparam dummy numdummies\n");
    EXPECT_NE(r.out.find("loaded dummy\nnumdummies=2\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
}

TEST(module_cli, runs_one_command_from_its_arguments) {
    run_result r = run_host("list", "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    r = run_host("unload nothing", "");
    EXPECT_NE(r.out.find("unload: -2 ENOENT"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
}

}  // namespace
