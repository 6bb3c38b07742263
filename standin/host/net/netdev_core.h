#pragma once
// The host's network-device core, as its commands (and host-side harnesses) use it. The
// routines drivers call are the extern "C" host_abi ones in netdev_abi.h; everything here is
// host-side only. Routines marked "rtnl held" expect the caller to hold the routing-netlink lock.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "netdev_abi.h"

namespace net {

bool rtnl_is_held();

// Registered devices in registration order, and look-ups (rtnl held). A look-up by name, like
// registering and unregistering a device, costs the same however many devices there are.
std::vector<net_device*> devices();
net_device* find_device(const std::string& name);
std::vector<rtnl_link_ops*> link_kinds();
rtnl_link_ops* find_link_kind(const std::string& kind);

// Link-creation request (rtnl held): finds the kind, asking the module host for
// "rtnl-link-KIND" when it is not listed (the lock is dropped around that load), runs the
// kind's validate hook on the attributes, allocates, names and registers the device.
// `name` empty means "KIND%d". `address` empty means no link-address attribute.
// Returns 0 with the new device in `created`, or a negative error number.
int link_create(const std::string& kind, const std::string& name,
                const std::vector<uint8_t>& address, bool has_address, net_device** created);
// Removes one device through its kind's removal hook (rtnl held).
int link_delete(net_device* dev);

// Up and down (rtnl held): validate-address and open operations, the running flag.
int dev_open(net_device* dev);
int dev_close(net_device* dev);

// 64-bit statistics as the host reports them: zeroed record, the driver's operation, then the
// host's own drop count.
void dev_get_stats(net_device* dev, rtnl_link_stats64* stats);

// Sends `count` frames of `length` bytes on the calling CPU thread. Frames that meet a device
// without carrier are dropped by the host and counted in its drop count. Returns the number of
// frames the driver did not take (start-transmit result other than 0).
uint64_t dev_send_frames(net_device* dev, uint64_t count, uint32_t length);

bool carrier_ok(const net_device* dev);

// The rule for a device name, whether a request gives it or a driver's template makes it: not
// empty, "." or "..", and nothing but printable ASCII other than '/', ':' and the space in it,
// since paths and tools are built from device names and commands print them as they are (a
// control byte would reach a terminal raw). Returns 0, or -22 with the name and the rule
// reported. Registration checks every name with it (a template before its number is put in),
// so every way a name reaches the core follows it.
int check_name(const std::string& name);

// Why an Ethernet address of `length` bytes can be no station's: "multicast (...)" or
// "all zero"; null when it can be (or is no Ethernet address, being of another length).
const char* ether_addr_fault(const uint8_t* address, size_t length);

// Leak accounting.
struct live_counts {
    size_t devices;     // device records allocated and not freed
    size_t percpu;      // per-CPU areas
    int64_t skbs;       // packet buffers neither consumed nor dropped
    uint64_t consumed;  // buffers handed back with consume_skb
    uint64_t dropped;   // buffers the host dropped
};
live_counts counts();

// Fault injection: the n-th call from now (1 = the next) fails; 0 turns the fault off.
void fail_nth_alloc_netdev(unsigned n);
// The n-th register_netdevice from now fails with -105 (no buffer space) after the init
// operation has succeeded.
void fail_nth_register(unsigned n);

}  // namespace net
