#include "percpu.h"

#include <asm/ldt.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "host_api.h"
#include "netdev_abi.h"

namespace {

cpumask possible_bits = {{0xf}};

}  // namespace

extern "C" {
const cpumask* const cpu_possible_mask = &possible_bits;
int nr_cpu_ids = 4;
unsigned long __per_cpu_offset[nr_cpus];
}

namespace net {
namespace {

// A flat 32-bit data segment based at `base`.
user_desc percpu_descriptor(uint32_t base, unsigned entry) {
    user_desc d{};
    d.entry_number = entry;
    d.base_addr = base;
    d.limit = 0xfffff;
    d.seg_32bit = 1;
    d.limit_in_pages = 1;
    d.useable = 1;
    return d;
}

constexpr uint16_t user_rpl = 3, ldt_bit = 4;

int system_ldt_entry(unsigned entry, uint32_t base) {
    user_desc d = percpu_descriptor(base, entry);
    if (syscall(SYS_modify_ldt, 0x11, &d, sizeof d) != 0) return -errno;
    return static_cast<int>((entry << 3) | ldt_bit | user_rpl);
}

int system_thread_area(uint32_t base) {
    user_desc d = percpu_descriptor(base, static_cast<unsigned>(-1));
    if (syscall(SYS_set_thread_area, &d) != 0) return -errno;
    return static_cast<int>((d.entry_number << 3) | user_rpl);
}

}  // namespace

constexpr segment_calls system_segment_calls = {system_ldt_entry, system_thread_area};

namespace {

// Constant-initialized: static initializers of any unit may already start the per-CPU space.
segment_calls active_calls = system_segment_calls;

// Each CPU's selector in the process's LDT (entry = CPU id), when all of them were written.
uint16_t ldt_selectors[nr_cpus];
bool percpu_ldt_written = false;

// Chunks are mapped once, for every CPU id, and never unmapped.
uint8_t* chunks[nr_cpus];

// Writes each CPU's descriptor into the LDT. Done before any CPU thread starts: threads made
// before the LDT exists may not see it (user-mode emulators copy the descriptor-table state
// into each thread when it is made), so the first write comes from static initialization,
// before the process's first thread. Some kernels turn modify_ldt off; the CPU threads then
// use thread-area slots.
void write_ldt() {
    percpu_ldt_written = false;
    for (uint32_t cpu = 0; cpu < nr_cpus; cpu++) {
        int selector = active_calls.ldt_entry(cpu, reinterpret_cast<uint32_t>(chunks[cpu]));
        if (selector < 0) return;
        ldt_selectors[cpu] = static_cast<uint16_t>(selector);
    }
    percpu_ldt_written = true;
}

uint8_t* chunk_base(int cpu) {
    static std::once_flag mapped;
    std::call_once(mapped, [] {
        for (uint32_t cpu = 0; cpu < nr_cpus; cpu++) {
            void* p = mmap(nullptr, percpu_chunk_size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) {
                host_report(0, "net: cannot map per-CPU memory");
                std::abort();
            }
            chunks[cpu] = static_cast<uint8_t*>(p);
            // this_cpu_off: each CPU's own offset, in its own copy.
            std::memcpy(chunks[cpu] + percpu_this_cpu_off, &chunks[cpu], sizeof(uint32_t));
        }
        write_ldt();
    });
    return chunks[cpu];
}

struct allocator {
    std::mutex lock;
    std::map<uint32_t, uint32_t> blocks;  // offset -> size
    // The space between the blocks (offset -> end), empty gaps left out: first fit walks these
    // rather than the blocks, so a long run of live areas costs nothing to pass over.
    std::map<uint32_t, uint32_t> gaps{{percpu_dynamic_start, percpu_chunk_size}};
    unsigned fail_countdown = 0;
};

// Takes [start, end) out of the gap that holds it.
void take_from_gap(allocator& a, std::map<uint32_t, uint32_t>::iterator gap, uint32_t start,
                   uint32_t end) {
    uint32_t gap_start = gap->first, gap_end = gap->second;
    a.gaps.erase(gap);
    if (gap_start < start) a.gaps.emplace(gap_start, start);
    if (end < gap_end) a.gaps.emplace(end, gap_end);
}

// Gives [start, end) back, joined with the gaps on either side.
void give_to_gaps(allocator& a, uint32_t start, uint32_t end) {
    auto next = a.gaps.find(end);
    if (next != a.gaps.end()) {
        end = next->second;
        a.gaps.erase(next);
    }
    auto after = a.gaps.lower_bound(start);
    if (after != a.gaps.begin()) {
        auto before = std::prev(after);
        if (before->second == start) {
            before->second = end;
            return;
        }
    }
    a.gaps.emplace(start, end);
}

allocator& areas() {
    static allocator a;
    return a;
}

void publish_offsets(uint32_t mask) {
    int highest = -1;
    for (uint32_t cpu = 0; cpu < nr_cpus; cpu++) {
        bool possible = mask & (1u << cpu);
        __per_cpu_offset[cpu] = possible ? reinterpret_cast<unsigned long>(chunk_base(cpu)) : 0;
        if (possible) highest = cpu;
    }
    possible_bits.bits[0] = mask;
    nr_cpu_ids = highest + 1;
}

struct offsets_init {
    offsets_init() { publish_offsets(possible_bits.bits[0]); }
} offsets_ready;

}  // namespace

int percpu_set_possible(uint32_t mask) {
    if (mask == 0 || mask >= (1u << nr_cpus)) return -22;
    allocator& a = areas();
    std::lock_guard<std::mutex> g(a.lock);
    if (!a.blocks.empty()) return -16;
    publish_offsets(mask);
    return 0;
}

uint32_t percpu_possible() { return possible_bits.bits[0]; }

std::vector<int> percpu_possible_list() {
    std::vector<int> cpus;
    for (uint32_t cpu = 0; cpu < nr_cpus; cpu++)
        if (possible_bits.bits[0] & (1u << cpu)) cpus.push_back(cpu);
    return cpus;
}

void* percpu_cpu_ptr(void* area, int cpu) {
    if (cpu < 0 || cpu >= (int)nr_cpus || !(possible_bits.bits[0] & (1u << cpu))) return nullptr;
    return reinterpret_cast<uint8_t*>(area) + __per_cpu_offset[cpu];
}

size_t percpu_area_size(void* area) {
    allocator& a = areas();
    std::lock_guard<std::mutex> g(a.lock);
    auto it = a.blocks.find(reinterpret_cast<uint32_t>(area));
    return it == a.blocks.end() ? 0 : it->second;
}

size_t percpu_live_areas() {
    allocator& a = areas();
    std::lock_guard<std::mutex> g(a.lock);
    return a.blocks.size();
}

void percpu_fail_nth(unsigned n) {
    allocator& a = areas();
    std::lock_guard<std::mutex> g(a.lock);
    a.fail_countdown = n;
}

}  // namespace net

extern "C" host_abi void* __alloc_percpu(size_t size, size_t align) {
    using namespace net;
    allocator& a = areas();
    std::lock_guard<std::mutex> g(a.lock);
    if (a.fail_countdown && --a.fail_countdown == 0) return nullptr;
    if (size == 0 || size > percpu_chunk_size || align == 0 || (align & (align - 1)))
        return nullptr;
    // First fit: the lowest aligned offset where the area fits between live blocks.
    auto gap = a.gaps.begin();
    uint32_t start = 0;
    for (; gap != a.gaps.end(); ++gap) {
        start = (gap->first + align - 1) & ~(uint32_t)(align - 1);
        if (start + size <= gap->second) break;
    }
    if (gap == a.gaps.end()) return nullptr;
    take_from_gap(a, gap, start, start + size);
    a.blocks[start] = size;
    for (uint32_t cpu = 0; cpu < nr_cpus; cpu++)
        if (possible_bits.bits[0] & (1u << cpu)) std::memset(chunk_base(cpu) + start, 0, size);
    return reinterpret_cast<void*>(start);
}

extern "C" host_abi void free_percpu(void* area) {
    using namespace net;
    if (!area) return;
    allocator& a = areas();
    std::lock_guard<std::mutex> g(a.lock);
    auto block = a.blocks.find(reinterpret_cast<uint32_t>(area));
    if (block == a.blocks.end()) {
        host_report(0, "net: free_percpu of %p, which is no per-CPU area", area);
        return;
    }
    give_to_gaps(a, block->first, block->first + block->second);
    a.blocks.erase(block);
}

// CPU threads.
namespace net {
namespace {

thread_local int this_thread_cpu = -1;

struct cpu_thread {
    std::mutex lock;
    std::condition_variable wake;
    const std::function<void(int)>* job = nullptr;
    bool started = false;
    bool segment_ready = false;
    // What the thread found wrong with its segment when it started, empty when nothing.
    std::string start_fault;
};

// Never destroyed: the CPU threads wait on these until the process ends.
cpu_thread* const cpu_threads = new cpu_thread[nr_cpus];
std::mutex& finish_lock = *new std::mutex;
std::condition_variable& finished = *new std::condition_variable;
int running_jobs = 0;
// Under finish_lock: what each CPU thread found wrong before a job, which it then did not run.
std::string* const job_faults = new std::string[nr_cpus];

// Ends the host with `message`, status 1. Only the thread that hands out the jobs calls it, so
// however many CPU threads find their segment wrong at once, the host says it once.
[[noreturn]] void end_host(const std::string& message) {
    std::fflush(stdout);
    host_report(0, "net: %s", message.c_str());
    _exit(1);
}

// What is wrong with the calling CPU thread's FS segment, or "" when it leads to its own
// chunk: a wrong segment must never count on another CPU's copies in silence.
std::string percpu_segment_fault(int cpu) {
    uint32_t seen;
    uint16_t selector;
    asm volatile("movl %%fs:%c1, %0" : "=r"(seen) : "i"(percpu_this_cpu_off));
    asm volatile("movw %%fs, %0" : "=r"(selector));
    uint32_t own = reinterpret_cast<uint32_t>(chunks[cpu]);
    if (seen == own) return {};
    int other = -1;
    for (uint32_t c = 0; c < nr_cpus; c++)
        if (reinterpret_cast<uint32_t>(chunks[c]) == seen) other = static_cast<int>(c);
    std::string whose = other >= 0 ? "CPU " + std::to_string(other) + "'s" : "no";
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, " (selector %#x): this_cpu_off is %#x, its own is %#x",
                  selector, seen, own);
    return "CPU " + std::to_string(cpu) + " sees " + whose +
           " per-CPU chunk through its FS segment" + numbers;
}

// Points FS at the CPU's per-CPU chunk and returns what is wrong with it, "" when nothing.
// glibc keeps its thread pointer in GS, so FS is ours.
std::string load_percpu_segment(int cpu) {
    int selector;
    if (percpu_ldt_written) {
        selector = ldt_selectors[cpu];
    } else {
        selector = active_calls.thread_area(reinterpret_cast<uint32_t>(chunks[cpu]));
        if (selector < 0)
            return "CPU " + std::to_string(cpu) +
                   " has no per-CPU segment: the LDT is refused and no thread-area slot was "
                   "given (" +
                   std::strerror(-selector) + ")";
    }
    asm volatile("movw %0, %%fs" : : "r"(static_cast<uint16_t>(selector)));
    return percpu_segment_fault(cpu);
}

// A CPU thread that found its segment wrong runs nothing more; the host ends soon.
[[noreturn]] void park() {
    for (;;) pause();
}

void* cpu_main(void* arg) {
    int cpu = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    this_thread_cpu = cpu;
    std::string fault = load_percpu_segment(cpu);
    cpu_thread& t = cpu_threads[cpu];
    {
        std::lock_guard<std::mutex> g(t.lock);
        t.start_fault = fault;
        t.segment_ready = true;
        t.wake.notify_all();
    }
    if (!fault.empty()) park();
    for (;;) {
        const std::function<void(int)>* job;
        {
            std::unique_lock<std::mutex> g(t.lock);
            t.wake.wait(g, [&] { return t.job != nullptr; });
            job = t.job;
        }
        fault = percpu_segment_fault(cpu);
        if (fault.empty()) (*job)(cpu);
        {
            std::lock_guard<std::mutex> g(t.lock);
            t.job = nullptr;
        }
        {
            std::lock_guard<std::mutex> g(finish_lock);
            job_faults[cpu] = fault;
            running_jobs--;
            finished.notify_all();
        }
        if (!fault.empty()) park();
    }
    return nullptr;
}

void start_thread(int cpu) {
    cpu_thread& t = cpu_threads[cpu];
    if (t.started) return;
    pthread_t id;
    if (pthread_create(&id, nullptr, cpu_main,
                       reinterpret_cast<void*>(static_cast<intptr_t>(cpu))) != 0) {
        host_report(0, "net: cannot start the thread of CPU %d", cpu);
        std::abort();
    }
    pthread_detach(id);
    t.started = true;
    // One at a time: the next thread starts once this one has its segment.
    std::unique_lock<std::mutex> g(t.lock);
    t.wake.wait(g, [&] { return t.segment_ready; });
    if (!t.start_fault.empty()) end_host(t.start_fault);
}

}  // namespace

int current_cpu() { return this_thread_cpu; }

int percpu_use_segment_calls(const segment_calls& calls) {
    for (uint32_t cpu = 0; cpu < nr_cpus; cpu++)
        if (cpu_threads[cpu].started) return -16;
    chunk_base(0);
    active_calls = calls;
    write_ldt();
    return 0;
}

int cpu_run(const std::vector<int>& cpus, const std::function<void(int)>& job,
            const std::function<void()>& meanwhile) {
    uint32_t seen = 0;
    for (int cpu : cpus) {
        if (cpu < 0 || cpu >= (int)nr_cpus || !(possible_bits.bits[0] & (1u << cpu))) return -22;
        if (seen & (1u << cpu)) return -22;
        seen |= 1u << cpu;
    }
    // Every thread has its segment before any job runs: a thread that starts while another
    // runs a job must not move that one's segment under it.
    for (int cpu : cpus) start_thread(cpu);
    {
        std::lock_guard<std::mutex> g(finish_lock);
        running_jobs += static_cast<int>(cpus.size());
    }
    for (int cpu : cpus) {
        cpu_thread& t = cpu_threads[cpu];
        std::lock_guard<std::mutex> g(t.lock);
        t.job = &job;
        t.wake.notify_one();
    }
    if (meanwhile) {
        for (;;) {
            {
                std::lock_guard<std::mutex> g(finish_lock);
                if (running_jobs == 0) break;
            }
            meanwhile();
        }
    }
    std::unique_lock<std::mutex> g(finish_lock);
    finished.wait(g, [] { return running_jobs == 0; });
    // Every listed CPU has answered: the first that found its segment wrong is told, once,
    // naming the others that did too.
    std::string first, others;
    int more = 0;
    for (int cpu : cpus) {
        const std::string& fault = job_faults[cpu];
        if (fault.empty()) continue;
        if (first.empty())
            first = fault;
        else
            others += (more++ ? ", " : "") + std::to_string(cpu);
    }
    if (first.empty()) return 0;
    if (more == 1) first += "; CPU " + others + " sees a wrong chunk too";
    if (more > 1) first += "; CPUs " + others + " see a wrong chunk too";
    end_host(first);
}

}  // namespace net
