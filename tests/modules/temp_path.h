// Scratch file names for tests that CTest runs in parallel, one process per test: the name
// carries the running test's own name and the process id, so no two tests share a file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

inline std::string temp_path(const std::string& leaf) {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "no_test";
    for (char& c : name)
        if (c == '/') c = '_';
    return ::testing::TempDir() + name + "." + std::to_string(getpid()) + "." + leaf;
}
