#pragma once
// The dummy driver's per-CPU transmit record as it lies in memory, read from one CPU's copy.

#include <cstdint>
#include <cstring>

#include "netdev_abi.h"
#include "percpu.h"

struct counters_view {
    uint64_t packets;
    uint64_t bytes;
    uint32_t sequence;
};
static_assert(sizeof(counters_view) == 20);

inline counters_view counters_on(const net_device* dev, int cpu) {
    counters_view v;
    std::memcpy(&v, net::percpu_cpu_ptr(dev->tstats, cpu), sizeof v);
    return v;
}
