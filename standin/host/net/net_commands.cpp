// Commands of the network services: link kinds and interfaces, their state, traffic, statistics
// and driver information, plus the per-CPU and fault-injection settings tests use.

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_api.h"
#include "netdev_core.h"
#include "percpu.h"

namespace net {
namespace {

constexpr int einval = -22;
constexpr int enodev = -19;

// Holds the routing-netlink lock for one command.
struct rtnl_guard {
    rtnl_guard() { rtnl_lock(); }
    ~rtnl_guard() { rtnl_unlock(); }
};

bool parse_u64(const char* text, uint64_t& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (errno || *end || text[0] == '-') return false;
    out = v;
    return true;
}

// "02:00:00:00:00:01": any number of one- or two-digit hexadecimal bytes.
bool parse_address(const char* text, std::vector<uint8_t>& out) {
    out.clear();
    const char* p = text;
    while (*p) {
        char* end = nullptr;
        if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
        unsigned long v = std::strtoul(p, &end, 16);
        if (end - p > 2 || v > 0xff) return false;
        out.push_back(static_cast<uint8_t>(v));
        p = end;
        if (*p == ':') {
            p++;
            if (!*p) return false;
        } else if (*p) {
            return false;
        }
    }
    return !out.empty() && out.size() <= max_addr_len;
}

// "0,2,3" or "all" (every possible CPU).
bool parse_cpus(const char* text, std::vector<int>& out) {
    out.clear();
    if (std::strcmp(text, "all") == 0) {
        out = percpu_possible_list();
        return true;
    }
    const char* p = text;
    while (*p) {
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        if (end == p || v < 0 || v >= (long)nr_cpus) return false;
        out.push_back(static_cast<int>(v));
        p = end;
        if (*p == ',')
            p++;
        else if (*p)
            return false;
    }
    return !out.empty();
}

std::string format_address(const uint8_t* bytes, unsigned length) {
    std::string s;
    char part[4];
    for (unsigned i = 0; i < length; i++) {
        std::snprintf(part, sizeof part, i ? ":%02x" : "%02x", bytes[i]);
        s += part;
    }
    return s;
}

std::string format_cpus(uint32_t mask) {
    std::string s;
    for (uint32_t cpu = 0; cpu < nr_cpus; cpu++)
        if (mask & (1u << cpu)) {
            if (!s.empty()) s += ',';
            s += std::to_string(cpu);
        }
    return s;
}

void print_device(const net_device* dev) {
    std::printf(
        "%s: index=%d kind=%s state=%s carrier=%s address=%s broadcast=%s mtu=%u "
        "type=%u hlen=%u txqlen=%u flags=0x%x priv_flags=0x%x features=0x%" PRIx64
        " addr_assign=%u destructor=%s\n",
        dev->name, dev->ifindex, dev->rtnl_link_ops ? dev->rtnl_link_ops->kind : "-",
        (dev->flags & iff_up) ? "up" : "down", carrier_ok(dev) ? "on" : "off",
        format_address(dev->dev_addr, dev->addr_len).c_str(),
        format_address(dev->broadcast, dev->addr_len).c_str(), dev->mtu, dev->type,
        dev->hard_header_len, dev->tx_queue_len, dev->flags, dev->priv_flags, dev->features,
        dev->addr_assign_type,
        dev->destructor == free_netdev ? "free_netdev"
        : dev->destructor              ? "other"
                                       : "none");
}

net_device* device_arg(const char* name) {
    net_device* dev = find_device(name);
    if (!dev) std::printf("no interface %s\n", name);
    return dev;
}

// Runs fn(dev) for the device named `name` under the routing-netlink lock; -ENODEV when no
// device has that name.
template <class Fn>
int with_device(const char* name, Fn fn) {
    rtnl_guard g;
    net_device* dev = device_arg(name);
    return dev ? fn(dev) : enodev;
}

int cmd_link_kinds(int argc, char**) {
    if (argc != 1) return einval;
    rtnl_guard g;
    for (rtnl_link_ops* k : link_kinds()) std::printf("kind %s\n", k->kind);
    return 0;
}

int cmd_links(int argc, char** argv) {
    if (argc > 2) return einval;
    rtnl_guard g;
    if (argc == 2) {
        net_device* dev = device_arg(argv[1]);
        if (!dev) return enodev;
        print_device(dev);
        return 0;
    }
    for (net_device* dev : devices()) print_device(dev);
    return 0;
}

int cmd_link_add(int argc, char** argv) {
    if (argc < 2 || argc % 2 != 0) return einval;
    std::string name;
    std::vector<uint8_t> address;
    bool has_address = false;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "name") == 0) {
            name = argv[i + 1];
        } else if (std::strcmp(argv[i], "address") == 0) {
            if (!parse_address(argv[i + 1], address)) return einval;
            has_address = true;
        } else {
            return einval;
        }
    }
    rtnl_guard g;
    net_device* dev = nullptr;
    int err = link_create(argv[1], name, address, has_address, &dev);
    if (err < 0) return err;
    std::printf("created %s\n", dev->name);
    return 0;
}

int cmd_link_del(int argc, char** argv) {
    if (argc != 2) return einval;
    return with_device(argv[1], [&](net_device* dev) { return link_delete(dev); });
}

int cmd_link_set(int argc, char** argv) {
    if (argc < 3) return einval;
    return with_device(argv[1], [&](net_device* dev) {
        const char* what = argv[2];
        const net_device_ops* ops = dev->netdev_ops;
        if (argc == 3 && std::strcmp(what, "up") == 0) return dev_open(dev);
        if (argc == 3 && std::strcmp(what, "down") == 0) return dev_close(dev);
        if (argc == 4 && std::strcmp(what, "address") == 0) {
            std::vector<uint8_t> bytes;
            if (!parse_address(argv[3], bytes) || bytes.size() != dev->addr_len) return einval;
            if (!ops || !ops->set_mac_address) return -95;
            link_address record{};
            record.family = arphrd_ether;
            std::memcpy(record.data, bytes.data(), bytes.size());
            return ops->set_mac_address(dev, &record);
        }
        if (argc == 4 && std::strcmp(what, "carrier") == 0) {
            bool on = std::strcmp(argv[3], "on") == 0;
            if (!on && std::strcmp(argv[3], "off") != 0) return einval;
            if (!ops || !ops->change_carrier) return -95;
            return ops->change_carrier(dev, on);
        }
        return einval;
    });
}

// link-send NAME COUNT LENGTH CPUS [check]: each listed CPU sends COUNT frames at once. With
// "check" this thread keeps reading the statistics meanwhile and reports any reading whose
// byte count is not LENGTH times its frame count, or that went backwards.
int cmd_link_send(int argc, char** argv) {
    if (argc != 5 && argc != 6) return einval;
    uint64_t count, length;
    std::vector<int> cpus;
    bool check = argc == 6;
    if (!parse_u64(argv[2], count) || !parse_u64(argv[3], length) || length > 65535 ||
        !parse_cpus(argv[4], cpus) || (check && std::strcmp(argv[5], "check") != 0))
        return einval;
    return with_device(argv[1], [&](net_device* dev) {
        if (!(dev->flags & iff_up)) return -100;

        rtnl_link_stats64 base;
        dev_get_stats(dev, &base);
        uint64_t reads = 0, torn = 0, backwards = 0, last_packets = 0;
        auto watch = [&] {
            rtnl_link_stats64 now;
            dev_get_stats(dev, &now);
            uint64_t packets = now.tx_packets - base.tx_packets;
            uint64_t bytes = now.tx_bytes - base.tx_bytes;
            reads++;
            if (bytes != packets * length) torn++;
            if (packets < last_packets) backwards++;
            last_packets = packets;
        };
        std::vector<uint64_t> refused(nr_cpus, 0);
        int err = cpu_run(
            cpus, [&](int cpu) { refused[cpu] = dev_send_frames(dev, count, uint32_t(length)); },
            check ? std::function<void()>(watch) : std::function<void()>());
        if (err < 0) return err;
        uint64_t total_refused = 0;
        for (uint64_t r : refused) total_refused += r;
        std::printf("sent %" PRIu64 " frames of %" PRIu64 " bytes on cpus %s, refused %" PRIu64
                    "\n",
                    count * cpus.size(), length, argv[4], total_refused);
        if (check)
            std::printf("check: reads=%" PRIu64 " inconsistent=%" PRIu64 " backwards=%" PRIu64 "\n",
                        reads, torn, backwards);
        return 0;
    });
}

int cmd_link_stats(int argc, char** argv) {
    if (argc != 2) return einval;
    return with_device(argv[1], [&](net_device* dev) {
        rtnl_link_stats64 s;
        dev_get_stats(dev, &s);
        static const char* const names[23] = {
            "rx_packets",        "tx_packets",        "rx_bytes",         "tx_bytes",
            "rx_errors",         "tx_errors",         "rx_dropped",       "tx_dropped",
            "multicast",         "collisions",        "rx_length_errors", "rx_over_errors",
            "rx_crc_errors",     "rx_frame_errors",   "rx_fifo_errors",   "rx_missed_errors",
            "tx_aborted_errors", "tx_carrier_errors", "tx_fifo_errors",   "tx_heartbeat_errors",
            "tx_window_errors",  "rx_compressed",     "tx_compressed"};
        const uint64_t* values = reinterpret_cast<const uint64_t*>(&s);
        std::printf("%s:", dev->name);
        for (int i = 0; i < 23; i++) std::printf(" %s=%" PRIu64, names[i], values[i]);
        std::printf("\n");
        return 0;
    });
}

int cmd_link_drvinfo(int argc, char** argv) {
    if (argc != 2) return einval;
    return with_device(argv[1], [&](net_device* dev) {
        if (!dev->ethtool_ops || !dev->ethtool_ops->get_drvinfo) return -95;
        ethtool_drvinfo info{};
        info.cmd = ethtool_gdrvinfo;
        dev->ethtool_ops->get_drvinfo(dev, &info);
        info.driver[sizeof info.driver - 1] = 0;
        info.version[sizeof info.version - 1] = 0;
        std::printf("%s: driver=%s version=%s\n", dev->name, info.driver, info.version);
        return 0;
    });
}

// Raw bytes of every possible CPU's copy of the device's per-CPU statistics area.
int cmd_link_percpu(int argc, char** argv) {
    if (argc != 2) return einval;
    return with_device(argv[1], [&](net_device* dev) {
        size_t size = percpu_area_size(dev->tstats);
        if (!size) {
            std::printf("%s: no per-CPU area\n", dev->name);
            return 0;
        }
        for (int cpu : percpu_possible_list()) {
            const uint8_t* copy = static_cast<const uint8_t*>(percpu_cpu_ptr(dev->tstats, cpu));
            std::printf("%s: cpu%d", dev->name, cpu);
            for (size_t i = 0; i < size; i++) std::printf("%s%02x", i % 4 ? "" : " ", copy[i]);
            std::printf("\n");
        }
        return 0;
    });
}

// net-cpus [LIST]: shows or sets the possible CPUs.
int cmd_net_cpus(int argc, char** argv) {
    if (argc > 2) return einval;
    if (argc == 2) {
        std::vector<int> cpus;
        if (!parse_cpus(argv[1], cpus)) return einval;
        uint32_t mask = 0;
        for (int cpu : cpus) mask |= 1u << cpu;
        int err = percpu_set_possible(mask);
        if (err < 0) return err;
    }
    std::printf("possible=%s nr_cpu_ids=%d\n", format_cpus(percpu_possible()).c_str(), nr_cpu_ids);
    return 0;
}

// net-fault alloc-netdev|alloc-percpu|register N: the N-th such call from now fails; 0 clears.
int cmd_net_fault(int argc, char** argv) {
    uint64_t n;
    if (argc != 3 || !parse_u64(argv[2], n) || n > 0xffffffffu) return einval;
    if (std::strcmp(argv[1], "alloc-netdev") == 0)
        fail_nth_alloc_netdev(unsigned(n));
    else if (std::strcmp(argv[1], "alloc-percpu") == 0)
        percpu_fail_nth(unsigned(n));
    else if (std::strcmp(argv[1], "register") == 0)
        fail_nth_register(unsigned(n));
    else
        return einval;
    return 0;
}

int cmd_net_live(int argc, char**) {
    if (argc != 1) return einval;
    live_counts c = counts();
    std::printf("live: devices=%zu percpu=%zu skbs=%" PRId64 " consumed=%" PRIu64
                " dropped=%" PRIu64 "\n",
                c.devices, c.percpu, c.skbs, c.consumed, c.dropped);
    return 0;
}

const host_command net_commands[] = {
    {"link-kinds", "link-kinds", cmd_link_kinds},
    {"links", "links [NAME]", cmd_links},
    {"link-add", "link-add KIND [name NAME] [address XX:XX:..]", cmd_link_add},
    {"link-del", "link-del NAME", cmd_link_del},
    {"link-set", "link-set NAME up|down|address XX:XX:..|carrier on|off", cmd_link_set},
    {"link-send", "link-send NAME COUNT LENGTH CPU[,CPU..]|all [check]", cmd_link_send},
    {"link-stats", "link-stats NAME", cmd_link_stats},
    {"link-drvinfo", "link-drvinfo NAME", cmd_link_drvinfo},
    {"link-percpu", "link-percpu NAME", cmd_link_percpu},
    {"net-cpus", "net-cpus [CPU[,CPU..]]", cmd_net_cpus},
    {"net-fault", "net-fault alloc-netdev|alloc-percpu|register N", cmd_net_fault},
    {"net-live", "net-live", cmd_net_live},
};

host_registration net_command_registration(net_commands);

}  // namespace
}  // namespace net
