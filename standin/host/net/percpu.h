#pragma once
// The host's per-CPU space and its CPUs.
//
// Every CPU id below nr_cpus has a chunk of per-CPU memory. A per-CPU pointer is an offset
// into that space (never a usable address by itself); CPU n's copy of an area lies at the
// pointer plus __per_cpu_offset[n], which is chunk n's address for a possible CPU and 0 for an
// impossible one. Each CPU runs as one thread whose FS segment base is its per-CPU offset, so
// code on it reads per-CPU variables (`this_cpu_off` first of all) as %fs:variable. When a CPU
// thread starts, and before each job, it reads `this_cpu_off` through its segment; when that is
// not its own chunk's, it runs nothing more, and the thread that called cpu_run ends the host
// (status 1) with one message naming the first such CPU, what it saw, and the others that saw a
// wrong chunk at the same time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace net {

constexpr uint32_t percpu_chunk_size = 1u << 20;
constexpr uint32_t percpu_this_cpu_off = 0x40;     // address of `this_cpu_off`
constexpr uint32_t percpu_dynamic_start = 0x1000;  // first offset __alloc_percpu hands out

// Possible CPUs as a bitmap of nr_cpus bits. Changing it is refused with -16 while any
// per-CPU area is allocated, and with -22 for an empty mask or bits beyond nr_cpus.
int percpu_set_possible(uint32_t mask);
uint32_t percpu_possible();
std::vector<int> percpu_possible_list();

// CPU n's copy of a per-CPU area, or nullptr for an impossible CPU.
void* percpu_cpu_ptr(void* area, int cpu);
// Size of a live area, 0 when `area` is not one.
size_t percpu_area_size(void* area);
size_t percpu_live_areas();

// The n-th __alloc_percpu call from now (1 = the next) fails; 0 turns the fault off.
void percpu_fail_nth(unsigned n);

// Runs job(cpu) on each listed CPU's thread at once and returns when all are done. While they
// run, the calling thread calls `meanwhile` again and again when one is given. Returns -22
// for an impossible CPU or a CPU listed twice, else 0. One caller at a time.
int cpu_run(const std::vector<int>& cpus, const std::function<void(int)>& job,
            const std::function<void()>& meanwhile = {});

// CPU the calling thread runs as, or -1 on a thread that is not a CPU.
int current_cpu();

// The two calls a CPU thread's FS segment can come from. Each makes a flat 32-bit data segment
// based at `base` and returns its selector, or -errno.
struct segment_calls {
    // Writes LDT entry `entry`. The LDT is one table for the whole process, natively and under
    // user-mode emulation; the host writes one entry per CPU before any thread starts and
    // never rewrites them, so every CPU thread uses its CPU's entry where these calls work.
    int (*ldt_entry)(unsigned entry, uint32_t base);
    // Takes a free thread-area slot for the calling thread: only where the LDT is refused.
    // Natively every thread has slots of its own; user-mode emulation keeps one table for the
    // whole process, whose slot search is not atomic between threads, so CPU threads start
    // one at a time, each confirming its segment before the next starts. Should two threads
    // still be handed one slot, what the later one writes there does not reach the earlier
    // one's FS under emulation, nor on a native 64-bit kernel that keeps each thread's FS base
    // itself (on a CPU with FSGSBASE); a native kernel that loads FS from its descriptor again
    // when it switches threads (a 32-bit kernel, or a 64-bit one on a CPU without FSGSBASE)
    // moves the earlier threads to the later one's chunk, which their checks before a job find,
    // often several at once.
    int (*thread_area)(uint32_t base);
};

// The system's calls, in use unless replaced.
extern const segment_calls system_segment_calls;

// Uses `calls` from now on and writes the CPUs' LDT entries again through them (for tests).
// Refused with -16 once any CPU thread has started.
int percpu_use_segment_calls(const segment_calls& calls);

}  // namespace net
