// Transmit throughput of the dummy driver on 1, 2, 4 and 8 CPU threads, against the same
// transmit loop counting into one shared, atomically updated pair of counters. Both run in
// this one process, interleaved, so the printed ratios compare like with like.
//
//   bench_dummy [frames per thread, default 2000000] [rounds, default 3]

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "netdev_abi.h"
#include "netdev_core.h"
#include "percpu.h"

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

}  // namespace

int main(int argc, char** argv) {
    uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 2000000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (frames == 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_dummy [frames per thread] [rounds]\n");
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
    return stats.tx_packets == expected && shared.packets == expected ? 0 : 1;
}
