// The CPU threads' FS segments when the descriptor calls work against them: a thread-area call
// that hands every caller one slot, as a process-wide descriptor table whose slot search races
// between threads does, with and without the LDT. Each CPU must still count the dummy driver's
// frames on its own chunk, or the host must end with its message naming the CPU; it must never
// count on another CPU's chunk in silence.
//
// Every case runs in a child process of its own, forked from a parent that never starts a CPU
// thread, so the case's calls are in place before any CPU thread exists.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "counters_view.h"
#include "netdev_abi.h"
#include "netdev_core.h"
#include "percpu.h"

extern "C" {
host_abi int dummy_init_module(void);
extern int numdummies;
}

namespace {

constexpr int cpus = 4;
constexpr uint64_t frames = 20000;
constexpr uint32_t length = 60;

int refused_ldt_entry(unsigned, uint32_t) { return -1; }  // EPERM

// One spare LDT entry, past the CPUs' own, stands for the one slot every caller is handed.
// Each caller writes its descriptor there, then waits until all of them have (or a short
// while, for callers that come one at a time) before its selector goes into FS.
std::atomic<int> shared_slot_callers{0};

int shared_thread_area(uint32_t base) {
    int selector = net::system_segment_calls.ldt_entry(nr_cpus, base);
    if (selector < 0) return selector;
    shared_slot_callers++;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (shared_slot_callers < cpus && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return selector;
}

// In the child: sends `frames` frames on each CPU and prints every CPU's counters.
[[noreturn]] void count_in_child(const net::segment_calls& calls) {
    alarm(60);  // a reader or sender stuck for good ends the child
    if (int err = net::percpu_use_segment_calls(calls)) {
        std::printf("percpu_use_segment_calls: %d\n", err);
        _exit(2);
    }
    numdummies = 1;
    if (int err = dummy_init_module()) {
        std::printf("dummy_init_module: %d\n", err);
        _exit(2);
    }
    rtnl_lock();
    net_device* dev = net::find_device("dummy0");
    rtnl_unlock();
    net::cpu_run({0, 1, 2, 3}, [&](int) { net::dev_send_frames(dev, frames, length); });
    for (int cpu = 0; cpu < cpus; cpu++) {
        counters_view c = counters_on(dev, cpu);
        std::printf("cpu%d packets=%llu bytes=%llu sequence=%u\n", cpu,
                    (unsigned long long)c.packets, (unsigned long long)c.bytes, c.sequence);
    }
    std::fflush(stdout);
    _exit(0);
}

struct child_result {
    int status;
    std::string output;  // standard output and error
};

child_result run_child(const net::segment_calls& calls) {
    int out[2];
    if (pipe(out) != 0) return {-1, "pipe failed"};
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        dup2(out[1], 1);
        dup2(out[1], 2);
        count_in_child(calls);
    }
    close(out[1]);
    child_result r{-1, ""};
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) r.output.append(buffer, size_t(n));
    close(out[0]);
    if (pid > 0) waitpid(pid, &r.status, 0);
    return r;
}

std::string own_counts() {
    std::string lines;
    for (int cpu = 0; cpu < cpus; cpu++)
        lines += "cpu" + std::to_string(cpu) + " packets=" + std::to_string(frames) +
                 " bytes=" + std::to_string(frames * length) +
                 " sequence=" + std::to_string(2 * frames) + "\n";
    return lines;
}

TEST(percpu_segment, each_cpu_counts_on_its_own_chunk_or_the_host_ends_naming_it) {
    struct segment_case {
        const char* what;
        net::segment_calls calls;
        bool may_end;  // the host may end with its message instead of counting
    };
    const segment_case cases[] = {
        // The LDT works: the racing thread area must not matter at all.
        {"LDT, and a thread area that hands every thread one slot",
         {net::system_segment_calls.ldt_entry, shared_thread_area},
         false},
        // Natively a shared slot rewritten by a later thread moves the earlier ones with it
        // (their check catches that); under emulation each keeps the base it loaded.
        {"LDT refused, and a thread area that hands every thread one slot",
         {refused_ldt_entry, shared_thread_area},
         true},
        // Natively every thread has slots of its own; emulation shares a few among all
        // threads, and may run out of them.
        {"LDT refused, and the system's thread area",
         {refused_ldt_entry, net::system_segment_calls.thread_area},
         true},
    };
    const std::regex host_ends(
        "modhost: net: CPU \\d+ (sees .* through its FS segment .*|has no per-CPU segment: .*)\n");
    for (const segment_case& c : cases) {
        SCOPED_TRACE(c.what);
        child_result r = run_child(c.calls);
        ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << ":\n"
                                         << r.output;
        if (c.may_end && WEXITSTATUS(r.status) == 1) {
            EXPECT_TRUE(std::regex_match(r.output, host_ends)) << r.output;
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.output;
        EXPECT_EQ(r.output, own_counts());
    }
}

}  // namespace
