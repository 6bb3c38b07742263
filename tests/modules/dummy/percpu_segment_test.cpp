// The CPU threads' FS segments when the descriptor calls or the chunks work against them: a
// thread-area call that hands out the wrong chunk or one slot for every caller, with and without
// the LDT, and chunks whose `this_cpu_off` all name another CPU. Each CPU must still count the
// dummy driver's frames on its own chunk, or the host must end with one message naming the CPU;
// it must never count on another CPU's chunk in silence.
//
// Every case runs in a child process of its own, forked from a parent that never starts a CPU
// thread, so the case's calls are in place before any CPU thread exists.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// The chunk of the CPU after the one whose chunk is at `base`.
uint32_t next_cpus_chunk(uint32_t base) {
    for (int cpu = 0; cpu < cpus; cpu++)
        if (__per_cpu_offset[cpu] == base) return __per_cpu_offset[(cpu + 1) % cpus];
    return base;
}

// A thread area that gives each caller a segment on the next CPU's chunk, in one spare LDT
// entry past the CPUs' own. Where the LDT works it must never be asked.
int wrong_chunk_thread_area(uint32_t base) {
    return net::system_segment_calls.ldt_entry(nr_cpus, next_cpus_chunk(base));
}

// One spare LDT entry stands for the one slot every caller is handed. CPU threads must ask one
// at a time: the first caller waits a while inside, and a caller that finds another inside
// ends the child at once (status 3), as a host that starts them all together would.
std::atomic<int> shared_slot_inside{0};
std::atomic<bool> shared_slot_waited{false};

int shared_thread_area(uint32_t base) {
    if (shared_slot_inside++ > 0) {
        std::printf("two CPU threads asked for a thread-area slot at once\n");
        std::fflush(stdout);
        _exit(3);
    }
    int selector = net::system_segment_calls.ldt_entry(nr_cpus, base);
    if (!shared_slot_waited.exchange(true))
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    shared_slot_inside--;
    return selector;
}

// Before the frames are sent: every CPU thread is up, then each chunk's `this_cpu_off` names
// the next CPU's chunk, so that every CPU finds a wrong chunk before the same job.
void every_chunk_names_the_next_cpu() {
    net::cpu_run({0, 1, 2, 3}, [](int) {});
    for (int cpu = 0; cpu < cpus; cpu++) {
        uint32_t next = __per_cpu_offset[(cpu + 1) % cpus];
        std::memcpy(reinterpret_cast<uint8_t*>(__per_cpu_offset[cpu]) + net::percpu_this_cpu_off,
                    &next, sizeof next);
    }
}

// In the child: sends `frames` frames on each CPU and prints every CPU's counters.
[[noreturn]] void count_in_child(const net::segment_calls& calls, void (*before_sending)()) {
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
    if (before_sending) before_sending();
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

child_result run_child(const net::segment_calls& calls, void (*before_sending)()) {
    int out[2];
    if (pipe(out) != 0) return {-1, "pipe failed"};
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        dup2(out[1], 1);
        dup2(out[1], 2);
        count_in_child(calls, before_sending);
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

TEST(percpu_segment, each_cpu_counts_on_its_own_chunk_or_the_host_ends_once_naming_it) {
    enum class outcome {
        own_counts,         // every CPU counts exactly its own frames
        own_counts_or_end,  // that, or the host ends with one message (it depends on the kernel)
        end,                // the host ends with one message that matches `message`
    };
    struct segment_case {
        const char* what;
        net::segment_calls calls;
        void (*before_sending)();
        outcome expected;
        const char* message = "";
    };
    const char* const hex = "0x[0-9a-f]+";
    const std::string every_cpu_wrong =
        std::string(
            "modhost: net: CPU 0 sees CPU 1's per-CPU chunk through its FS segment "
            "\\(selector 0x7\\): this_cpu_off is ") +
        hex + ", its own is " + hex + "; CPUs 1, 2, 3 see a wrong chunk too\n";
    const segment_case cases[] = {
        // Where the LDT works, the thread area is never asked.
        {"LDT, and a thread area that hands out another CPU's chunk",
         {net::system_segment_calls.ldt_entry, wrong_chunk_thread_area},
         nullptr,
         outcome::own_counts},
        // Whether a later thread's write to the shared slot moves the earlier threads depends
        // on the kernel (see segment_calls::thread_area); the threads must ask one at a time.
        {"LDT refused, and a thread area that hands every thread one slot",
         {refused_ldt_entry, shared_thread_area},
         nullptr,
         outcome::own_counts_or_end},
        // Natively every thread has slots of its own; emulation shares a few among all
        // threads, and may run out of them.
        {"LDT refused, and the system's thread area",
         {refused_ldt_entry, net::system_segment_calls.thread_area},
         nullptr,
         outcome::own_counts_or_end},
        // All four find a wrong chunk before the same job: one message, naming them all.
        {"every chunk's this_cpu_off names the next CPU", net::system_segment_calls,
         every_chunk_names_the_next_cpu, outcome::end, every_cpu_wrong.c_str()},
    };
    const std::regex host_ends(
        "modhost: net: CPU \\d+ (sees .* through its FS segment .*|has no per-CPU segment: .*)\n");
    for (const segment_case& c : cases) {
        SCOPED_TRACE(c.what);
        child_result r = run_child(c.calls, c.before_sending);
        ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << ":\n"
                                         << r.output;
        if (c.expected == outcome::end) {
            EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.output;
            EXPECT_TRUE(std::regex_match(r.output, std::regex(c.message))) << r.output;
            continue;
        }
        if (c.expected == outcome::own_counts_or_end && WEXITSTATUS(r.status) == 1) {
            EXPECT_TRUE(std::regex_match(r.output, host_ends)) << r.output;
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.output;
        EXPECT_EQ(r.output, own_counts());
    }
}

}  // namespace
