// Scratch file names for tests that CTest runs in parallel, one process per test. Each test's
// files go in a folder of its own under the temporary folder (TEST_TMPDIR or TMPDIR, else
// /tmp), named after the running test and the process id, so no two tests share a file; the
// folder goes, with everything in it, when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace temp_path_detail {

// The folders made for the test that runs; removed when it ends (and, for any made outside a
// test, when the program ends).
inline std::set<std::string>& made() {
    static std::set<std::string> folders;
    return folders;
}

inline void remove_made() {
    for (const std::string& folder : made()) {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
        if (error)
            std::fprintf(stderr, "temp_path: cannot remove %s: %s\n", folder.c_str(),
                         error.message().c_str());
    }
    made().clear();
}

struct remover : ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { remove_made(); }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { remove_made(); }
};

inline const bool remover_added = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new remover);
    return true;
}();

}  // namespace temp_path_detail

// The path of `leaf` in the running test's scratch folder, which it makes when it is missing.
inline std::string temp_path(const std::string& leaf) {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "no_test";
    for (char& c : name)
        if (c == '/') c = '_';
    std::string folder = ::testing::TempDir() + name + "." + std::to_string(getpid());
    if (temp_path_detail::made().insert(folder).second && mkdir(folder.c_str(), 0700) != 0 &&
        errno != EEXIST)
        ADD_FAILURE() << "temp_path: cannot make " << folder << ": " << std::strerror(errno);
    return folder + "/" + leaf;
}
