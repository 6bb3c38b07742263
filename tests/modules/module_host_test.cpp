// The module host against the test modules: binding, relocation, parameters, init and exit,
// refusals (with nothing of the module run), on-demand loading and module-to-module exports.
#include <gtest/gtest.h>

#include "temp_path.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host_api.h"
#include "loader.h"
#include "module_file.h"
#include "signature.h"

namespace {

std::vector<std::pair<int, int>> notes;

extern "C" {
host_abi void modtest_note(int what, int value) { notes.push_back({what, value}); }
host_abi int modtest_gpl_twice(int value) { return 2 * value; }
}

const host_export test_exports[] = {
    {"modtest_note", (void*)modtest_note, false},
    {"modtest_gpl_twice", (void*)modtest_gpl_twice, true},
};
host_registration test_registration(test_exports);

using note_list = std::vector<std::pair<int, int>>;

std::string ko(const std::string& name) { return std::string(MODTEST_DIR) + "/" + name + ".ko"; }

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string write_temp(const std::string& bytes, const std::string& name) {
    std::string path = temp_path(name + ".ko");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

class module_host : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_EQ(load_host_certificate(MODTEST_CERT, error), 0) << error;
        settings().module_dir = MODTEST_DIR;
        settings().allow_unsigned = false;
        settings().read_hidden_params = false;
        notes.clear();
    }
    void TearDown() override { unload_all_modules(); }
};

TEST_F(module_host, runs_init_with_bound_imports_and_exit_on_unload) {
    std::string name;
    ASSERT_EQ(load_module(ko("modtest"), {}, &name), 0);
    EXPECT_EQ(name, "modtest");
    // count 3 through the GPL-only export; the relocated table: 0 + 1 + 10; "ten"[1].
    EXPECT_EQ(notes, (note_list{{1, 0}, {2, 6}, {3, 11}, {4, 'e'}}));
    ASSERT_EQ(list_modules().size(), 1u);
    EXPECT_EQ(list_modules()[0].state, "live");
    notes.clear();
    ASSERT_EQ(unload_module("modtest"), 0);
    EXPECT_EQ(notes, (note_list{{5, 3}}));
    EXPECT_TRUE(list_modules().empty());
    EXPECT_EQ(unload_module("modtest"), -ENOENT);
}

TEST_F(module_host, sets_parameters_through_their_operations) {
    struct param_case {
        std::vector<std::string> args;
        int result;
        note_list expected;   // notes from init; empty when nothing may run
    };
    const param_case cases[] = {
        {{"count=5"}, 0, {{1, 0}, {2, 10}, {3, 11}, {4, 'e'}}},
        {{"count=-0x10", "verbose"}, 0, {{1, 0}, {2, -32}, {3, 111}, {4, 'e'}}},
        {{"verbose=y", "verbose=n"}, 0, {{1, 0}, {2, 6}, {3, 11}, {4, 'e'}}},
        {{"count=abc"}, -EINVAL, {}},
        {{"count=4294967296"}, -ERANGE, {}},
        {{"count"}, -EINVAL, {}},
        {{"verbose=maybe"}, -EINVAL, {}},
        {{"counter=1"}, -ENOENT, {}},
    };
    for (const param_case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        notes.clear();
        EXPECT_EQ(load_module(ko("modtest"), c.args), c.result);
        EXPECT_EQ(notes, c.expected);
        unload_all_modules();
    }
    ASSERT_EQ(load_module(ko("modtest"), {}), 0);
    settings().read_hidden_params = true;
    std::string value;
    ASSERT_EQ(read_module_param("modtest", "count", value), 0);
    EXPECT_EQ(value, "3");   // not given: keeps its initial value
    ASSERT_EQ(read_module_param("modtest", "verbose", value), 0);
    EXPECT_EQ(value, "N");
}

TEST_F(module_host, reads_a_parameter_only_when_its_permissions_allow_unless_switched) {
    struct read_case {
        const char* param;
        bool read_hidden;
        int result;
        const char* value;   // on success
    };
    const read_case cases[] = {
        {"count", false, -EACCES, nullptr},         // permissions 0: set only at load
        {"init_result", false, -EACCES, nullptr},   // 0200: write-only
        {"verbose", false, 0, "Y"},                 // 0444
        {"count", true, 0, "7"},
        {"init_result", true, 0, "0"},
        {"verbose", true, 0, "Y"},
        {"nothing", true, -ENOENT, nullptr},
    };
    ASSERT_EQ(load_module(ko("modtest"), {"count=7", "verbose"}), 0);
    for (const read_case& c : cases) {
        SCOPED_TRACE(std::string(c.param) + (c.read_hidden ? " (test switch)" : ""));
        settings().read_hidden_params = c.read_hidden;
        std::string value = "unchanged";
        EXPECT_EQ(read_module_param("modtest", c.param, value), c.result);
        EXPECT_EQ(value, c.value ? c.value : "unchanged");
    }
}

TEST_F(module_host, failed_init_undoes_the_load_without_exit) {
    EXPECT_EQ(load_module(ko("modtest"), {"init_result=-12"}), -12);
    EXPECT_EQ(notes, (note_list{{1, 0}, {2, 6}, {3, 11}, {4, 'e'}}));
    EXPECT_TRUE(list_modules().empty());
    notes.clear();
    unload_all_modules();
    EXPECT_TRUE(notes.empty());   // no exit entry ran
    ASSERT_EQ(load_module(ko("modtest"), {}), 0);   // gone for good: loads again
    EXPECT_EQ(load_module(ko("modtest"), {}), -EEXIST);
}

// Applies `change` to the signed modtest.ko bytes.
std::string altered(const std::string& module, void (*change)(std::string&)) {
    static int serial;
    std::string bytes = read(ko(module));
    change(bytes);
    return write_temp(bytes, module + "_altered" + std::to_string(serial++));
}

size_t text_offset(const std::string& bytes) {
    modfile::signature_trailer t;
    std::string error;
    EXPECT_EQ(modfile::read_trailer(bytes, t, error), modfile::trailer_status::ok);
    modfile::elf_object elf;
    EXPECT_EQ(modfile::parse(std::string_view(bytes).substr(0, t.elf_size), elf, error), 0);
    return elf.sections[elf.find_section(".init.text")].offset;
}

void strip_trailer(std::string& b) {
    modfile::signature_trailer t;
    std::string error;
    modfile::read_trailer(b, t, error);
    b.resize(t.elf_size);
}

TEST_F(module_host, refuses_bad_modules_before_running_any_of_their_code) {
    struct refusal {
        const char* what;
        std::string path;
        int result;
    };
    const refusal cases[] = {
        {"vermagic without its final blank", ko("modtest_oldmagic"), -ENOEXEC},
        {"one flipped byte of code",
         altered("modtest", [](std::string& b) { b[text_offset(b)] ^= 0x01; }), -EKEYREJECTED},
        {"one flipped byte of the signature",
         altered("modtest", [](std::string& b) { b[b.size() - 100] ^= 0x80; }), -EKEYREJECTED},
        {"no trailer", altered("modtest", strip_trailer), -ENOKEY},
        {"trailer lengths beyond the file",
         altered("modtest", [](std::string& b) { b[b.size() - 28 - 4] = 0x7f; }),
         -EBADMSG},
        {"only the marker", write_temp("~Module signature appended~\n", "marker"), -EBADMSG},
        {"a missing import", ko("modtest_missing"), -ENOENT},
        {"GPL-only import, other license", ko("modtest_nongpl"), -ENOENT},
        {"import from a module not loaded", ko("modlib_user"), -ENOENT},
        {"no file", ko("no_such_module"), -ENOENT},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        notes.clear();
        EXPECT_EQ(load_module(c.path, {}), c.result);
        EXPECT_TRUE(notes.empty());
        EXPECT_TRUE(list_modules().empty());
    }
}

TEST_F(module_host, unsigned_modules_load_only_when_allowed) {
    std::string path = altered("modtest", strip_trailer);
    EXPECT_EQ(load_module(path, {}), -ENOKEY);
    settings().allow_unsigned = true;
    EXPECT_EQ(load_module(path, {}), 0);
    EXPECT_EQ(notes.size(), 4u);
    // Allowing unsigned modules does not let a wrong version magic through.
    EXPECT_EQ(load_module(ko("modtest_oldmagic"), {}), -ENOEXEC);
}

TEST_F(module_host, loads_on_demand_by_alias_with_dependencies_first) {
    EXPECT_EQ(host_request_module("rtnl-link-modtest"), 0);
    EXPECT_EQ(notes.size(), 4u);
    EXPECT_EQ(host_request_module("rtnl-link-modtest"), 0);   // already there: not loaded twice
    EXPECT_EQ(notes.size(), 4u);
    EXPECT_EQ(host_request_module("rtnl-link-none"), -ENOENT);

    notes.clear();
    ASSERT_EQ(host_request_module("modlib-user-alias"), 0);
    EXPECT_EQ(notes, (note_list{{6, 21}}));   // modlib's export, bound into modlib_user
    auto mods = list_modules();
    ASSERT_EQ(mods.size(), 3u);
    EXPECT_EQ(mods[1].name, "modlib");
    EXPECT_EQ(mods[1].users, 1);
    EXPECT_EQ(unload_module("modlib"), -EBUSY);
    ASSERT_EQ(unload_module("modlib_user"), 0);
    EXPECT_EQ(unload_module("modlib"), -EBUSY);   // init but no exit entry: stays
}

}  // namespace
