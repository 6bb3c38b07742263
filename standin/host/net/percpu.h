#pragma once
// The host's per-CPU space and its CPUs.
//
// Every CPU id below nr_cpus has a chunk of per-CPU memory. A per-CPU pointer is an offset
// into that space (never a usable address by itself); CPU n's copy of an area lies at the
// pointer plus __per_cpu_offset[n], which is chunk n's address for a possible CPU and 0 for an
// impossible one. Each CPU runs as one thread whose FS segment base is its per-CPU offset, so
// code on it reads per-CPU variables (`this_cpu_off` first of all) as %fs:variable.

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

}  // namespace net
