// Virtual Ethernet interfaces that accept every frame, count it and drop it.
//
// Transmit counters live in one record per CPU and are updated without locks or atomic
// instructions: only the CPU that owns a copy writes it, and the `sequence` word around each
// update lets a statistics reader on any CPU take a consistent pair of 64-bit counters by
// retrying.

#include "module/module.h"
#include "netdev_abi.h"

// In the module file every routine and table of the driver is a local symbol under its own
// name, and references to them go through their sections. Host-side programs that link the
// driver object straight in (tests, benchmarks) build it with DRIVER_LINKED_IN to reach them.
#ifdef DRIVER_LINKED_IN
#define driver_local
#define driver_local_const extern const
#else
#define driver_local static
#define driver_local_const static const
#endif
#define driver_symbol(name) __asm__(#name)
#define driver_inline __attribute__((always_inline)) inline

extern "C" {

// Generic routines of the host used here.
host_abi void get_random_bytes(void* buffer, int count);
host_abi size_t strlcpy(char* destination, const char* source, size_t size);
host_abi int _cond_resched(void);
host_abi unsigned long find_next_bit(const unsigned long* bitmap, unsigned long size,
                                     unsigned long start);

// Per-CPU transmit counters. `sequence` is odd while its owner updates the two counters.
struct dummy_tx_counters {
    uint64_t packets;
    uint64_t bytes;
    uint32_t sequence;
};
static_assert(sizeof(dummy_tx_counters) == 20);
static_assert(offsetof(dummy_tx_counters, packets) == 0);
static_assert(offsetof(dummy_tx_counters, bytes) == 8);
static_assert(offsetof(dummy_tx_counters, sequence) == 16);

driver_local int numdummies driver_symbol(numdummies) = 1;

// Operations the host calls.
driver_local host_abi int dummy_dev_init(net_device* dev) driver_symbol(dummy_dev_init);
driver_local host_abi void dummy_dev_uninit(net_device* dev) driver_symbol(dummy_dev_uninit);
driver_local host_abi int dummy_xmit(sk_buff* skb, net_device* dev) driver_symbol(dummy_xmit);
driver_local host_abi void set_multicast_list(net_device* dev) driver_symbol(set_multicast_list);
driver_local host_abi rtnl_link_stats64* dummy_get_stats64(net_device* dev,
                                                           rtnl_link_stats64* stats)
    driver_symbol(dummy_get_stats64);
driver_local host_abi int dummy_change_carrier(net_device* dev, bool new_carrier)
    driver_symbol(dummy_change_carrier);
driver_local host_abi void dummy_get_drvinfo(net_device* dev, ethtool_drvinfo* info)
    driver_symbol(dummy_get_drvinfo);
driver_local host_abi void dummy_setup(net_device* dev) driver_symbol(dummy_setup);
driver_local host_abi int dummy_validate(nlattr** tb, nlattr** data) driver_symbol(dummy_validate);

driver_local_const net_device_ops dummy_netdev_ops driver_symbol(dummy_netdev_ops) = {
    .init = dummy_dev_init,
    .uninit = dummy_dev_uninit,
    .open = nullptr,
    .stop = nullptr,
    .start_xmit = dummy_xmit,
    .slots_5_6 = {},
    .set_rx_mode = set_multicast_list,
    .set_mac_address = eth_mac_addr,
    .validate_addr = eth_validate_addr,
    .slots_10_14 = {},
    .get_stats64 = dummy_get_stats64,
    .slots_16_41 = {},
    .change_carrier = dummy_change_carrier,
    .slots_43_50 = {},
};

driver_local_const ethtool_ops dummy_ethtool_ops driver_symbol(dummy_ethtool_ops) = {
    .slots_0_1 = {},
    .get_drvinfo = dummy_get_drvinfo,
    .slots_3_48 = {},
};

// Writable: the host links the record into its list of kinds and fills the removal hook.
driver_local rtnl_link_ops dummy_link_ops driver_symbol(dummy_link_ops)
    __attribute__((section(".data..read_mostly"))) = {
        .list_next = nullptr,
        .list_prev = nullptr,
        .kind = "dummy",
        .priv_size = 0,
        .setup = dummy_setup,
        .maxtype = 0,
        .policy = nullptr,
        .validate = dummy_validate,
        .newlink = nullptr,
        .changelink = nullptr,
        .dellink = nullptr,
        .further = {},
};

}  // extern "C"

namespace {

driver_inline void compiler_barrier() { asm volatile("" ::: "memory"); }

// The running CPU's per-CPU offset, read through its per-CPU segment.
driver_inline unsigned long read_this_cpu_off() {
    unsigned long offset;
    asm volatile("movl %%fs:%1, %0" : "=r"(offset) : "m"(this_cpu_off));
    return offset;
}

driver_inline dummy_tx_counters* counters_of(void* area, unsigned long offset) {
    return (dummy_tx_counters*)((char*)area + offset);
}

driver_inline uint64_t read_u64_halves(const volatile uint64_t* field) {
    const volatile uint32_t* half = (const volatile uint32_t*)field;
    uint32_t low = half[0];
    uint32_t high = half[1];
    return ((uint64_t)high << 32) | low;
}

// Next possible CPU after `cpu` (start with -1), or a value not below nr_cpu_ids when done.
driver_inline int next_possible_cpu(int cpu) {
    return (int)find_next_bit(cpu_possible_mask->bits, nr_cpus, (unsigned long)(cpu + 1));
}

}  // namespace

extern "C" {

int dummy_dev_init(net_device* dev) {
    void* area = __alloc_percpu(sizeof(dummy_tx_counters), 4);
    if (!area) {
        dev->tstats = nullptr;
        return -12;
    }
    for (int cpu = next_possible_cpu(-1); cpu < nr_cpu_ids; cpu = next_possible_cpu(cpu))
        counters_of(area, __per_cpu_offset[cpu])->sequence = 0;
    dev->tstats = area;
    return 0;
}

void dummy_dev_uninit(net_device* dev) { free_percpu(dev->tstats); }

int dummy_xmit(sk_buff* skb, net_device* dev) {
    dummy_tx_counters* c = counters_of(dev->tstats, read_this_cpu_off());
    volatile uint32_t* sequence = &c->sequence;
    *sequence = *sequence + 1;
    compiler_barrier();
    c->packets += 1;
    c->bytes += skb->len;
    compiler_barrier();
    *sequence = *sequence + 1;
    consume_skb(skb);
    return netdev_tx_ok;
}

void set_multicast_list(net_device*) {}

rtnl_link_stats64* dummy_get_stats64(net_device* dev, rtnl_link_stats64* stats) {
    for (int cpu = next_possible_cpu(-1); cpu < nr_cpu_ids; cpu = next_possible_cpu(cpu)) {
        const dummy_tx_counters* c = counters_of(dev->tstats, __per_cpu_offset[cpu]);
        const volatile uint32_t* sequence = &c->sequence;
        uint32_t start;
        uint64_t packets, bytes;
        do {
            start = *sequence;
            while (start & 1) {
                asm volatile("pause");
                start = *sequence;
            }
            compiler_barrier();
            bytes = read_u64_halves(&c->bytes);
            packets = read_u64_halves(&c->packets);
            compiler_barrier();
        } while (*sequence != start);
        stats->tx_packets += packets;
        stats->tx_bytes += bytes;
    }
    return stats;
}

int dummy_change_carrier(net_device* dev, bool new_carrier) {
    if (new_carrier)
        netif_carrier_on(dev);
    else
        netif_carrier_off(dev);
    return 0;
}

void dummy_get_drvinfo(net_device*, ethtool_drvinfo* info) {
    strlcpy(info->driver, "dummy", sizeof(info->driver));
    strlcpy(info->version, "1.0", sizeof(info->version));
}

void dummy_setup(net_device* dev) {
    ether_setup(dev);
    dev->priv_flags |= iff_live_addr_change;
    dev->features |= netif_f_sg | netif_f_hw_csum | netif_f_highdma | netif_f_fraglist |
                     netif_f_lltx | netif_f_tso;
    dev->flags |= iff_noarp;
    dev->flags &= ~iff_multicast;
    dev->netdev_ops = &dummy_netdev_ops;
    dev->ethtool_ops = &dummy_ethtool_ops;
    dev->destructor = free_netdev;
    dev->tx_queue_len = 0;
    dev->addr_assign_type = net_addr_random;
    get_random_bytes(dev->dev_addr, eth_alen);
    dev->dev_addr[0] &= 0xfe;  // unicast
    dev->dev_addr[0] |= 0x02;  // locally administered
}

int dummy_validate(nlattr** tb, nlattr**) {
    const nlattr* address = tb[ifla_address];
    if (!address) return 0;
    if (address->nla_len != sizeof(nlattr) + eth_alen) return -22;
    const uint8_t* bytes = (const uint8_t*)nla_data(address);
    if (bytes[0] & 1) return -99;
    if ((bytes[0] | bytes[1] | bytes[2] | bytes[3] | bytes[4] | bytes[5]) == 0) return -99;
    return 0;
}

driver_local int dummy_init_module(void) driver_symbol(dummy_init_module);
INIT_TEXT int dummy_init_module(void) {
    rtnl_lock();
    int err = __rtnl_link_register(&dummy_link_ops);
    if (err < 0) goto out;
    for (int i = 0; i < numdummies && !err; i++) {
        err = -12;
        net_device* dev = alloc_netdev_mqs(0, "dummy%d", 0, dummy_setup, 1, 1);
        if (dev) {
            // Before registration: the kind's removal finds its devices by this pointer.
            dev->rtnl_link_ops = &dummy_link_ops;
            err = register_netdevice(dev);
            if (err < 0)
                free_netdev(dev);
            else
                err = 0;
        }
        _cond_resched();
    }
    if (err < 0) __rtnl_link_unregister(&dummy_link_ops);
out:
    rtnl_unlock();
    return err;
}

driver_local void dummy_cleanup_module(void) driver_symbol(dummy_cleanup_module);
EXIT_TEXT void dummy_cleanup_module(void) { rtnl_link_unregister(&dummy_link_ops); }

}  // extern "C"

MODULE_INIT(dummy_init_module);
MODULE_EXIT(dummy_cleanup_module);

MODULE_VERSION("1.0");
MODULE_ALIAS("rtnl-link-dummy");
MODULE_LICENSE("GPL");
MODULE_PARM_DESC(numdummies, "Number of dummy pseudo devices");
MODULE_PARAM(numdummies, int, 0);
