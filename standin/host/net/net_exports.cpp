// Symbols the network services offer to modules. The GPL-only ones bind only into modules
// with a GPL-compatible license.

#include "host_api.h"
#include "netdev_abi.h"
#include "percpu.h"

namespace {

const host_export net_exports[] = {
    {"rtnl_lock", (void*)rtnl_lock, false},
    {"rtnl_unlock", (void*)rtnl_unlock, false},
    {"__rtnl_link_register", (void*)__rtnl_link_register, true},
    {"__rtnl_link_unregister", (void*)__rtnl_link_unregister, true},
    {"rtnl_link_unregister", (void*)rtnl_link_unregister, true},
    {"alloc_netdev_mqs", (void*)alloc_netdev_mqs, false},
    {"register_netdevice", (void*)register_netdevice, false},
    {"free_netdev", (void*)free_netdev, false},
    {"ether_setup", (void*)ether_setup, false},
    {"eth_mac_addr", (void*)eth_mac_addr, false},
    {"eth_validate_addr", (void*)eth_validate_addr, false},
    {"netif_carrier_on", (void*)netif_carrier_on, false},
    {"netif_carrier_off", (void*)netif_carrier_off, false},
    {"consume_skb", (void*)consume_skb, false},
    {"__alloc_percpu", (void*)__alloc_percpu, true},
    {"free_percpu", (void*)free_percpu, true},
    {"cpu_possible_mask", (void*)&cpu_possible_mask, false},
    {"nr_cpu_ids", (void*)&nr_cpu_ids, false},
    {"__per_cpu_offset", (void*)__per_cpu_offset, false},
    // A per-CPU variable: its "address" is its offset in the per-CPU space.
    {"this_cpu_off", (void*)net::percpu_this_cpu_off, false},
};

host_registration net_export_registration(net_exports);

}  // namespace
