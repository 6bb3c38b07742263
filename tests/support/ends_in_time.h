// ends_within(seconds, step): runs step in a forked child that an alarm stops after `seconds`,
// so that code that never ends (a walk of a list that runs in a circle) fails the test where it
// is called instead of hanging the whole test program:
//
//     ASSERT_TRUE(ends_within(10, [&] { setup_list_find_end(&record); }));
//
// The child's work is thrown away with the child; a test that wants the results calls the step
// again in its own process once the child has shown that it ends.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

template <typename Step>
::testing::AssertionResult ends_within(unsigned seconds, Step step) {
    std::fflush(nullptr);  // nothing buffered twice
    const pid_t child = fork();
    if (child < 0) return ::testing::AssertionFailure() << "fork: " << std::strerror(errno);
    if (child == 0) {
        alarm(seconds);
        step();
        std::_Exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return ::testing::AssertionFailure() << "waitpid: " << std::strerror(errno);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        return ::testing::AssertionFailure() << "still running after " << seconds << " s";
    if (WIFSIGNALED(status))
        return ::testing::AssertionFailure() << "ended by signal " << WTERMSIG(status);
    return ::testing::AssertionFailure() << "exited with status " << WEXITSTATUS(status);
}
