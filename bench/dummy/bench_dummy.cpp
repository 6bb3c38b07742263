// Transmit throughput of the dummy driver on 1, 2, 4 and 8 CPU threads, against the same
// transmit loop counting into one shared, atomically updated pair of counters. Both run in
// this one process, interleaved, so the printed ratios compare like with like.
//
// Then the life of many devices: loading the driver with D/16, D/4 and D devices, looking each
// one up by name, deleting every second one, creating as many again (they fill the gaps) and
// unloading, each step timed on its own. Each step should cost about the same per device
// whatever the count, so every ratio between neighbouring counts (4 times as many devices) is
// printed beside its bound.
//
//   bench_dummy [frames per thread, default 2000000] [rounds, default 3] [D, default 16000]

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "netdev_abi.h"
#include "netdev_core.h"
#include "percpu.h"
#include "targets.h"

extern "C" {
host_abi int dummy_init_module(void);
host_abi void dummy_cleanup_module(void);
extern int numdummies;
}

namespace {

// The comparison: every CPU adds into the same two counters with locked instructions.
struct alignas(64) shared_counters {
    uint64_t packets;
    uint64_t bytes;
} shared;

host_abi int shared_counter_xmit(sk_buff* skb, net_device*) {
    __atomic_fetch_add(&shared.packets, 1, __ATOMIC_RELAXED);
    __atomic_fetch_add(&shared.bytes, skb->len, __ATOMIC_RELAXED);
    consume_skb(skb);
    return netdev_tx_ok;
}

double frames_per_second(net_device* dev, int threads, uint64_t frames) {
    std::vector<int> cpus;
    for (int cpu = 0; cpu < threads; cpu++) cpus.push_back(cpu);
    auto start = std::chrono::steady_clock::now();
    net::cpu_run(cpus, [&](int) { net::dev_send_frames(dev, frames, 60); });
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return double(frames) * threads / took.count();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Steps of one device-count round, in the order they run.
enum step { step_load, step_lookup, step_delete, step_create, step_unload, step_count };
const char* const step_names[step_count] = {"load (init)", "look up each by name x10",
                                            "link-del every second", "link-add as many again",
                                            "unload (exit)"};

// Linear steps give 4 between neighbouring counts, and up to about 8 where the larger counts'
// records outgrow the processor's caches (a look-up by name among 16000 devices misses where
// one among 4000 hits); a cost quadratic in the count gives 16.
constexpr double ratio_bound = 10;
constexpr const char* ratio_bound_text = "10";

// Passes of the look-up step over all names: one is too short to time without noise.
constexpr int lookup_passes = 10;

// One round with `count` devices: each step's time into `took`. Returns false, with a message,
// when a step left the wrong devices.
bool device_round(int count, double took[step_count]) {
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) names.push_back("dummy" + std::to_string(i));
    std::vector<net_device*> found(count);

    numdummies = count;
    auto start = std::chrono::steady_clock::now();
    int err = dummy_init_module();
    took[step_load] = seconds_since(start);
    if (err != 0) {
        std::fprintf(stderr, "bench_dummy: loading %d devices: %d\n", count, err);
        return false;
    }

    rtnl_lock();
    start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < lookup_passes; pass++)
        for (int i = 0; i < count; i++) found[i] = net::find_device(names[i]);
    took[step_lookup] = seconds_since(start);
    bool right = true;
    for (int i = 0; i < count; i++) right &= found[i] && names[i] == found[i]->name;

    if (right) {
        start = std::chrono::steady_clock::now();
        for (int i = 1; i < count; i += 2) net::link_delete(found[i]);
        took[step_delete] = seconds_since(start);
        right &= net::devices().size() == size_t(count - count / 2);

        // The lowest free number first: the new devices take the deleted ones' names in order.
        std::vector<net_device*> created(count / 2);
        start = std::chrono::steady_clock::now();
        for (net_device*& dev : created) err |= net::link_create("dummy", "", {}, false, &dev);
        took[step_create] = seconds_since(start);
        for (int i = 1; i < count; i += 2) right &= !err && names[i] == created[i / 2]->name;
        right &= net::devices().size() == size_t(count);
    }
    rtnl_unlock();

    start = std::chrono::steady_clock::now();
    dummy_cleanup_module();
    took[step_unload] = seconds_since(start);
    rtnl_lock();
    right &= net::devices().empty() && net::counts().devices == 0;
    rtnl_unlock();
    if (!right) std::fprintf(stderr, "bench_dummy: wrong devices in the round of %d\n", count);
    return right;
}

// Best of `rounds` interleaved rounds of each count. Returns false when a round went wrong.
bool device_count_scaling(int largest, int rounds) {
    const int counts[3] = {largest / 16, largest / 4, largest};
    double best[3][step_count];
    for (auto& row : best)
        for (double& t : row) t = 1e300;
    // Untimed: the first round pays for the emulator's translation and for fresh memory.
    double warm_up[step_count];
    if (!device_round(counts[0], warm_up)) return false;
    for (int round = 0; round < rounds; round++)
        for (int c = 0; c < 3; c++) {
            double took[step_count];
            if (!device_round(counts[c], took)) return false;
            for (int s = 0; s < step_count; s++)
                if (took[s] < best[c][s]) best[c][s] = took[s];
        }

    std::printf("\ndevices of the dummy driver, best of %d rounds, seconds\n", rounds);
    std::printf("%-24s %12d %12d %12d\n", "step", counts[0], counts[1], counts[2]);
    for (int s = 0; s < step_count; s++)
        std::printf("%-24s %12.4f %12.4f %12.4f\n", step_names[s], best[0][s], best[1][s],
                    best[2][s]);
    target_count targets;
    for (int s = 0; s < step_count; s++)
        for (int c = 1; c < 3; c++) {
            double ratio = best[c][s] / best[c - 1][s];
            std::printf("%-24s %d/%d: ratio %.2f", step_names[s], counts[c], counts[c - 1], ratio);
            targets.judge(ratio, ratio_bound, ratio_bound_text);
        }
    targets.print_summary();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 2000000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    int devices = argc > 3 ? std::atoi(argv[3]) : 16000;
    if (frames == 0 || rounds <= 0 || devices < 16) {
        std::fprintf(stderr, "usage: bench_dummy [frames per thread] [rounds] [devices >= 16]\n");
        return 2;
    }
    if (net::percpu_set_possible(0xff) != 0 || (numdummies = 1, dummy_init_module()) != 0) {
        std::fprintf(stderr, "bench_dummy: cannot load the driver\n");
        return 1;
    }
    rtnl_lock();
    net_device* dev = net::find_device("dummy0");
    net::dev_open(dev);
    rtnl_unlock();

    const net_device_ops* driver_ops = dev->netdev_ops;
    net_device_ops shared_ops = *driver_ops;
    shared_ops.start_xmit = shared_counter_xmit;

    const int thread_counts[] = {1, 2, 4, 8};
    double per_cpu[4] = {}, atomic[4] = {};
    // Best of several interleaved rounds, so both loops see the same machine load.
    for (int round = 0; round < rounds; round++)
        for (int i = 0; i < 4; i++) {
            dev->netdev_ops = driver_ops;
            double a = frames_per_second(dev, thread_counts[i], frames);
            dev->netdev_ops = &shared_ops;
            double b = frames_per_second(dev, thread_counts[i], frames);
            if (a > per_cpu[i]) per_cpu[i] = a;
            if (b > atomic[i]) atomic[i] = b;
        }
    dev->netdev_ops = driver_ops;

    rtnl_link_stats64 stats;
    net::dev_get_stats(dev, &stats);
    uint64_t expected = frames * rounds * (1 + 2 + 4 + 8);
    std::printf("dummy_xmit, %" PRIu64 " frames of 60 bytes per thread, best of %d rounds\n",
                frames, rounds);
    std::printf("%8s %16s %16s %14s %14s %12s\n", "threads", "per-CPU fps", "shared fps",
                "per-CPU scale", "shared scale", "per-CPU/shared");
    for (int i = 0; i < 4; i++)
        std::printf("%8d %16.0f %16.0f %14.2f %14.2f %12.2f\n", thread_counts[i], per_cpu[i],
                    atomic[i], per_cpu[i] / per_cpu[0], atomic[i] / atomic[0],
                    per_cpu[i] / atomic[i]);
    std::printf("counted: per-CPU %" PRIu64 " of %" PRIu64 ", shared %" PRIu64 " of %" PRIu64 "\n",
                stats.tx_packets, expected, shared.packets, expected);
    dummy_cleanup_module();
    bool devices_right = device_count_scaling(devices, rounds);
    return stats.tx_packets == expected && shared.packets == expected && devices_right ? 0 : 1;
}
