#pragma once
// Records and entry points that the host's network-device core shares with network drivers.
// Drivers are built against exactly these layouts (the version magic ties a driver to this
// host build), so every record is pinned by static_asserts. Freestanding: a driver includes
// this header with no hosted library at all.
//
// Every function a driver calls on the host, and every operation the host calls in a driver,
// passes its first three arguments in EAX, EDX and ECX (host_abi).

#include <stddef.h>
#include <stdint.h>

#include "host_abi.h"

extern "C" {

struct net_device;
struct sk_buff;
struct rtnl_link_stats64;
struct ethtool_drvinfo;

// Interface flags (net_device::flags).
enum : uint32_t {
    iff_up = 0x1,
    iff_broadcast = 0x2,
    iff_noarp = 0x80,
    iff_multicast = 0x1000,
};

// Private flags (net_device::priv_flags).
enum : uint32_t {
    iff_tx_skb_sharing = 0x10000,
    iff_live_addr_change = 0x100000,
};

// Feature bits (net_device::features), by the host's feature numbering.
enum : uint64_t {
    netif_f_sg = 1ull << 0,        // "tx-scatter-gather"
    netif_f_hw_csum = 1ull << 3,   // "tx-checksum-ip-generic"
    netif_f_highdma = 1ull << 5,   // "highdma"
    netif_f_fraglist = 1ull << 6,  // "tx-scatter-gather-fraglist"
    netif_f_lltx = 1ull << 12,     // "tx-lockless": no transmit lock
    netif_f_tso = 1ull << 16,      // "tx-tcp-segmentation"
};

// Hardware types and address-assignment types.
enum : uint16_t { arphrd_ether = 1 };
enum : uint8_t {
    net_addr_perm = 0,
    net_addr_random = 1,
    net_addr_set = 3,
};

enum : uint32_t {
    eth_alen = 6,
    eth_hlen = 14,
    eth_data_len = 1500,
    max_addr_len = 32,
    ifnamsiz = 16,
};

// Transmit result: the frame was taken.
enum : int32_t { netdev_tx_ok = 0 };

// Link attribute: u16 length (this header included), u16 type, then the payload.
struct nlattr {
    uint16_t nla_len;
    uint16_t nla_type;
};
static_assert(sizeof(nlattr) == 4);
static_assert(offsetof(nlattr, nla_len) == 0 && offsetof(nlattr, nla_type) == 2);

__attribute__((always_inline)) inline void* nla_data(const nlattr* a) {
    return (char*)a + sizeof(nlattr);
}

// Attribute numbers of a link request's attribute table.
enum : int32_t {
    ifla_address = 1,
    ifla_ifname = 3,
    ifla_max = 3,
};

// Address record passed to the set-address operation: a family, then the address bytes.
struct link_address {
    uint16_t family;
    uint8_t data[14];
};
static_assert(sizeof(link_address) == 16);
static_assert(offsetof(link_address, family) == 0 && offsetof(link_address, data) == 2);

// Possible-CPU bitmap: 8 bits in this host build.
enum : uint32_t { nr_cpus = 8 };
struct cpumask {
    unsigned long bits[1];
};
static_assert(sizeof(cpumask) == 4);

// 64-bit interface statistics, in the host's order.
struct rtnl_link_stats64 {
    uint64_t rx_packets;
    uint64_t tx_packets;
    uint64_t rx_bytes;
    uint64_t tx_bytes;
    uint64_t rx_errors;
    uint64_t tx_errors;
    uint64_t rx_dropped;
    uint64_t tx_dropped;
    uint64_t multicast;
    uint64_t collisions;
    uint64_t rx_length_errors;
    uint64_t rx_over_errors;
    uint64_t rx_crc_errors;
    uint64_t rx_frame_errors;
    uint64_t rx_fifo_errors;
    uint64_t rx_missed_errors;
    uint64_t tx_aborted_errors;
    uint64_t tx_carrier_errors;
    uint64_t tx_fifo_errors;
    uint64_t tx_heartbeat_errors;
    uint64_t tx_window_errors;
    uint64_t rx_compressed;
    uint64_t tx_compressed;
};
static_assert(sizeof(rtnl_link_stats64) == 23 * 8);
static_assert(offsetof(rtnl_link_stats64, tx_packets) == 8);
static_assert(offsetof(rtnl_link_stats64, tx_bytes) == 24);
static_assert(offsetof(rtnl_link_stats64, tx_dropped) == 56);
static_assert(offsetof(rtnl_link_stats64, tx_compressed) == 176);

// Driver-information reply (public ethtool layout).
enum : uint32_t { ethtool_gdrvinfo = 3 };
struct ethtool_drvinfo {
    uint32_t cmd;
    char driver[32];
    char version[32];
    char fw_version[32];
    char bus_info[32];
    char erom_version[32];
    char reserved2[12];
    uint32_t n_priv_flags;
    uint32_t n_stats;
    uint32_t testinfo_len;
    uint32_t eedump_len;
    uint32_t regdump_len;
};
static_assert(sizeof(ethtool_drvinfo) == 196);
static_assert(offsetof(ethtool_drvinfo, driver) == 4);
static_assert(offsetof(ethtool_drvinfo, version) == 36);
static_assert(offsetof(ethtool_drvinfo, fw_version) == 68);
static_assert(offsetof(ethtool_drvinfo, n_priv_flags) == 176);

// Packet buffer: one frame. A driver reads `len` and hands the buffer back to the host.
struct sk_buff {
    sk_buff* next;
    sk_buff* prev;
    net_device* dev;
    uint32_t len;
    const uint8_t* data;
    uint32_t host_cpu;  // CPU whose pool the buffer came from; host use only
};
static_assert(sizeof(sk_buff) == 24);
static_assert(offsetof(sk_buff, dev) == 8);
static_assert(offsetof(sk_buff, len) == 12);
static_assert(offsetof(sk_buff, data) == 16);
static_assert(offsetof(sk_buff, host_cpu) == 20);

// Network-device operations, 51 slots; an empty slot means the host's default.
struct net_device_ops {
    int(host_abi* init)(net_device* dev);                      // 0
    void(host_abi* uninit)(net_device* dev);                   // 1
    int(host_abi* open)(net_device* dev);                      // 2
    int(host_abi* stop)(net_device* dev);                      // 3
    int(host_abi* start_xmit)(sk_buff* skb, net_device* dev);  // 4
    void* slots_5_6[2];
    void(host_abi* set_rx_mode)(net_device* dev);                 // 7
    int(host_abi* set_mac_address)(net_device* dev, void* addr);  // 8
    int(host_abi* validate_addr)(net_device* dev);                // 9
    void* slots_10_14[5];
    rtnl_link_stats64*(host_abi* get_stats64)(net_device* dev, rtnl_link_stats64* stats);  // 15
    void* slots_16_41[26];
    int(host_abi* change_carrier)(net_device* dev, bool new_carrier);  // 42
    void* slots_43_50[8];
};
static_assert(sizeof(net_device_ops) == 51 * 4);
static_assert(offsetof(net_device_ops, uninit) == 1 * 4);
static_assert(offsetof(net_device_ops, open) == 2 * 4);
static_assert(offsetof(net_device_ops, stop) == 3 * 4);
static_assert(offsetof(net_device_ops, start_xmit) == 4 * 4);
static_assert(offsetof(net_device_ops, set_rx_mode) == 7 * 4);
static_assert(offsetof(net_device_ops, set_mac_address) == 8 * 4);
static_assert(offsetof(net_device_ops, validate_addr) == 9 * 4);
static_assert(offsetof(net_device_ops, get_stats64) == 15 * 4);
static_assert(offsetof(net_device_ops, change_carrier) == 42 * 4);

// ethtool operations, 49 slots.
struct ethtool_ops {
    void* slots_0_1[2];
    void(host_abi* get_drvinfo)(net_device* dev, ethtool_drvinfo* info);  // 2
    void* slots_3_48[46];
};
static_assert(sizeof(ethtool_ops) == 49 * 4);
static_assert(offsetof(ethtool_ops, get_drvinfo) == 2 * 4);

// Link-kind record, 23 words. Writable: the host links it into its list of kinds (words 0-1)
// and fills the removal hook with its default when the driver leaves it empty.
struct rtnl_link_ops {
    rtnl_link_ops* list_next;                                             // 0
    rtnl_link_ops* list_prev;                                             // 1
    const char* kind;                                                     // 2
    size_t priv_size;                                                     // 3
    void(host_abi* setup)(net_device* dev);                               // 4
    int maxtype;                                                          // 5
    const void* policy;                                                   // 6
    int(host_abi* validate)(nlattr** tb, nlattr** data);                  // 7
    int(host_abi* newlink)(net_device* dev, nlattr** tb, nlattr** data);  // 8
    void* changelink;                                                     // 9
    void(host_abi* dellink)(net_device* dev, void* kill_list);            // 10
    void* further[12];                                                    // 11-22
};
static_assert(sizeof(rtnl_link_ops) == 23 * 4);
static_assert(offsetof(rtnl_link_ops, kind) == 2 * 4);
static_assert(offsetof(rtnl_link_ops, priv_size) == 3 * 4);
static_assert(offsetof(rtnl_link_ops, setup) == 4 * 4);
static_assert(offsetof(rtnl_link_ops, maxtype) == 5 * 4);
static_assert(offsetof(rtnl_link_ops, policy) == 6 * 4);
static_assert(offsetof(rtnl_link_ops, validate) == 7 * 4);
static_assert(offsetof(rtnl_link_ops, newlink) == 8 * 4);
static_assert(offsetof(rtnl_link_ops, dellink) == 10 * 4);

// Registration states (net_device::reg_state).
enum : uint8_t {
    netreg_uninitialized = 0,
    netreg_registered = 1,
    netreg_unregistered = 2,
};

// Device state bits (net_device::state), changed by the host only.
enum : uint32_t { link_state_nocarrier = 1u << 0 };

// The host's network-device record. The driver's private area, when the kind asks for one,
// follows the record at a 32-byte boundary.
struct net_device {
    char name[ifnamsiz];
    net_device* list_next;
    net_device* list_prev;
    int ifindex;
    uint32_t state;
    uint64_t features;
    uint32_t flags;
    uint32_t priv_flags;
    const net_device_ops* netdev_ops;
    const ethtool_ops* ethtool_ops;
    void(host_abi* destructor)(net_device* dev);
    uint32_t mtu;
    uint16_t type;
    uint16_t hard_header_len;
    uint8_t addr_len;
    uint8_t addr_assign_type;
    uint8_t name_assign_type;
    uint8_t reg_state;
    uint8_t broadcast[max_addr_len];
    uint8_t* dev_addr;
    uint32_t tx_queue_len;
    void* tstats;  // per-CPU statistics area of the driver
    rtnl_link_ops* rtnl_link_ops;
    uint32_t num_tx_queues;
    uint32_t num_rx_queues;
    uint64_t tx_dropped;  // the host's own drop count
    uint8_t addr_storage[max_addr_len];
    uint32_t tx_lock;  // taken around transmit unless the device is lockless
    uint32_t reserved;
};
static_assert(sizeof(net_device) == 176);
static_assert(offsetof(net_device, list_next) == 16);
static_assert(offsetof(net_device, ifindex) == 24);
static_assert(offsetof(net_device, state) == 28);
static_assert(offsetof(net_device, features) == 32);
static_assert(offsetof(net_device, flags) == 40);
static_assert(offsetof(net_device, priv_flags) == 44);
static_assert(offsetof(net_device, netdev_ops) == 48);
static_assert(offsetof(net_device, ethtool_ops) == 52);
static_assert(offsetof(net_device, destructor) == 56);
static_assert(offsetof(net_device, mtu) == 60);
static_assert(offsetof(net_device, type) == 64);
static_assert(offsetof(net_device, hard_header_len) == 66);
static_assert(offsetof(net_device, addr_len) == 68);
static_assert(offsetof(net_device, addr_assign_type) == 69);
static_assert(offsetof(net_device, name_assign_type) == 70);
static_assert(offsetof(net_device, reg_state) == 71);
static_assert(offsetof(net_device, broadcast) == 72);
static_assert(offsetof(net_device, dev_addr) == 104);
static_assert(offsetof(net_device, tx_queue_len) == 108);
static_assert(offsetof(net_device, tstats) == 112);
static_assert(offsetof(net_device, rtnl_link_ops) == 116);
static_assert(offsetof(net_device, num_tx_queues) == 120);
static_assert(offsetof(net_device, num_rx_queues) == 124);
static_assert(offsetof(net_device, tx_dropped) == 128);
static_assert(offsetof(net_device, addr_storage) == 136);
static_assert(offsetof(net_device, tx_lock) == 168);

// Host network services offered to drivers.
host_abi void rtnl_lock(void);
host_abi void rtnl_unlock(void);
host_abi int __rtnl_link_register(rtnl_link_ops* ops);
host_abi void __rtnl_link_unregister(rtnl_link_ops* ops);
host_abi void rtnl_link_unregister(rtnl_link_ops* ops);
host_abi net_device* alloc_netdev_mqs(int sizeof_priv, const char* name,
                                      unsigned char name_assign_type,
                                      void(host_abi* setup)(net_device*), unsigned int txqs,
                                      unsigned int rxqs);
host_abi int register_netdevice(net_device* dev);
host_abi void free_netdev(net_device* dev);
host_abi void ether_setup(net_device* dev);
host_abi int eth_mac_addr(net_device* dev, void* addr);
host_abi int eth_validate_addr(net_device* dev);
host_abi void netif_carrier_on(net_device* dev);
host_abi void netif_carrier_off(net_device* dev);
host_abi void consume_skb(sk_buff* skb);
host_abi void* __alloc_percpu(size_t size, size_t align);
host_abi void free_percpu(void* area);

// Per-CPU facts. `this_cpu_off` is a per-CPU variable: its address is an offset into the
// per-CPU space and it is read through the running CPU's FS segment, whose base is that
// CPU's offset.
extern const cpumask* const cpu_possible_mask;
extern int nr_cpu_ids;
extern unsigned long __per_cpu_offset[nr_cpus];
extern unsigned long this_cpu_off;

}  // extern "C"
