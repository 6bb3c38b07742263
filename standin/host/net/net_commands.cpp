// Commands of the network services: link kinds and interfaces, their state, traffic, statistics
// and driver information, plus the per-CPU and fault-injection settings tests use.

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_args.h"
#include "host_api.h"
#include "netdev_core.h"
#include "percpu.h"

namespace net {
namespace {

// Commands return 0 or one of these negative error numbers; the failing paths below hand them to
// host_report with a message.
constexpr int einval = -22;
constexpr int enodev = -19;
constexpr int eopnotsupp = -95;

// Frames link-send sends on each CPU at most: the totals it reports (frames times CPUs times
// length) then fit 64 bits.
constexpr long long max_frames_per_cpu = 0xffffffffLL;

// Holds the routing-netlink lock for one command.
struct rtnl_guard {
    // The lock is released on every return from the scope, early ones included. The mutex behind
    // it is not recursive, so nothing run under a guard may take the lock again.
    rtnl_guard() { rtnl_lock(); }
    ~rtnl_guard() { rtnl_unlock(); }
};

// "02:00:00:00:00:01": any number of one- or two-digit hexadecimal bytes.
bool parse_address(const char* text, std::vector<uint8_t>& out) {
    // Each byte is one or two hex digits; "02:00:00:00:00:01" gives six bytes, while "001", "1:"
    // and "" are refused.
    out.clear();
    const char* p = text;
    while (*p) {
        char* end = nullptr;
        // Requiring a hex digit first stops strtoul from skipping spaces or taking a sign; "0x1"
        // still parses but is three characters long, so the length check refuses it.
        if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
        unsigned long v = std::strtoul(p, &end, 16);
        if (end - p > 2 || v > 0xff) return false;
        out.push_back(static_cast<uint8_t>(v));
        p = end;
        // A ':' must be followed by another byte, so a trailing separator is refused.
        if (*p == ':') {
            p++;
            if (!*p) return false;
        } else if (*p) {
            return false;
        }
    }
    // Also refuses an empty text, since the loop then reads nothing.
    return !out.empty() && out.size() <= max_addr_len;
}

// Bytes {2,0,1} give "02:00:01"; a length of 0 gives "". Four characters hold ":ff" and its
// terminator.
std::string format_address(const uint8_t* bytes, unsigned length) {
    std::string s;
    char part[4];
    for (unsigned i = 0; i < length; i++) {
        std::snprintf(part, sizeof part, i ? ":%02x" : "%02x", bytes[i]);
        s += part;
    }
    return s;
}

// Mask 0b1101 gives "0,2,3". Bits at or above nr_cpus are not shown.
std::string format_cpus(uint32_t mask) {
    std::string s;
    for (uint32_t cpu = 0; cpu < nr_cpus; cpu++)
        if (mask & (1u << cpu)) {
            if (!s.empty()) s += ',';
            s += std::to_string(cpu);
        }
    return s;
}

// Duplicate CPUs merge into one bit.
uint32_t cpu_mask(const std::vector<int>& cpus) {
    uint32_t mask = 0;
    for (int cpu : cpus) mask |= 1u << cpu;
    return mask;
}

// A CPU list, "0,2,3" or "all" (every possible CPU), each CPU listed once. Every command that
// takes CPUs reads them here, and each entry as read_number reads any number of a command, so
// 3, 03, 0003 and 0x3 are one CPU, and -0 or +1 none. To send on (`to_send`) each CPU must be a
// possible one; to make possible, any CPU the host has. 0, or -22 with the entry at fault and the
// CPUs accepted reported.
int cpus_arg(const char* text, bool to_send, std::vector<int>& out) {
    out.clear();
    // "all" takes the possible list as it stands, with no range or duplicate checks, whether or
    // not the CPUs are to send on.
    if (std::strcmp(text, "all") == 0) {
        out = percpu_possible_list();
        return 0;
    }
    const std::string list = text;
    uint32_t listed = 0;
    for (size_t start = 0;;) {
        size_t comma = list.find(',', start);
        // When no comma is left, comma is npos and the length wraps to the end of the text, so the
        // last entry is taken whole.
        std::string entry = list.substr(start, comma - start);  // to the end without a comma
        // Catches "1,,2", ",1" and a trailing "1,".
        if (entry.empty()) return host_report(einval, "CPU list '%s' has an empty entry", text);
        long long cpu = 0;
        number_reading reading = read_number(entry.c_str(), 0, nr_cpus - 1, cpu);
        if (reading == number_reading::not_a_number)
            return host_report(einval, "CPU list '%s': '%s' is not a CPU number (%s)", text,
                               entry.c_str(), number_rule(0));
        // Any reading other than ok and not_a_number is a number outside 0 to nr_cpus-1.
        bool in_range = reading == number_reading::ok;
        // The range test comes first, so the shift only runs for a CPU in range. When sending, an
        // out-of-range CPU gets the "not possible" message rather than the range one.
        if (to_send && (!in_range || !(percpu_possible() & (1u << cpu))))
            return host_report(einval,
                               "CPU list '%s': CPU %s is not a possible CPU; the possible ones "
                               "are %s",
                               text, entry.c_str(), format_cpus(percpu_possible()).c_str());
        if (!in_range)
            return host_report(einval, "CPU list '%s': CPU %s is out of range; 0 to %u accepted",
                               text, entry.c_str(), unsigned(nr_cpus) - 1);
        // The bitmask catches repeats written differently: "3,0x3" fails on its second entry.
        if (listed & (1u << cpu))
            return host_report(einval, "CPU list '%s': CPU %lld is listed twice", text, cpu);
        listed |= 1u << cpu;
        out.push_back(int(cpu));
        if (comma == std::string::npos) return 0;
        start = comma + 1;
    }
}

// Devices without a link kind show "-" as their kind. A destructor is named only when it is
// free_netdev.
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

// Reports the missing name itself; callers only pass enodev on.
net_device* device_arg(const char* name) {
    net_device* dev = find_device(name);
    if (!dev) host_report(enodev, "no interface %s", name);
    return dev;
}

// Runs fn(dev) for the device named `name` under the routing-netlink lock; -ENODEV when no
// device has that name.
template <class Fn>
int with_device(const char* name, Fn fn) {
    // The lookup and fn run under one hold of the lock, so fn gets the device that was found.
    rtnl_guard g;
    net_device* dev = device_arg(name);
    return dev ? fn(dev) : enodev;
}

int cmd_link_kinds(int argc, char**) {
    // argc counts the command name, so 1 means no arguments.
    if (argc != 1) return host_wrong_form;
    rtnl_guard g;
    for (rtnl_link_ops* k : link_kinds()) std::printf("kind %s\n", k->kind);
    return 0;
}

int cmd_links(int argc, char** argv) {
    if (argc > 2) return host_wrong_form;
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
    // argv[1] is the kind and the options come in pairs after it, so argc must be even: 2 means no
    // options, 4 means one pair.
    if (argc < 2 || argc % 2 != 0) return host_wrong_form;
    std::string name;
    std::vector<uint8_t> address;
    bool has_address = false;
    // A repeated option overwrites the earlier one.
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "name") == 0) {
            name = argv[i + 1];
            // ifnamsiz counts the terminator, so at most ifnamsiz-1 characters are accepted.
            if (name.size() >= ifnamsiz)
                return host_report(einval, "name '%s' has %zu characters; 1 to %u accepted",
                                   name.c_str(), name.size(), unsigned(ifnamsiz) - 1);
        } else if (std::strcmp(argv[i], "address") == 0) {
            if (!parse_address(argv[i + 1], address))
                return host_report(einval,
                                   "address '%s' is not 1 to %u hexadecimal bytes separated by "
                                   "':'",
                                   argv[i + 1], unsigned(max_addr_len));
            has_address = true;
        } else {
            return host_report(host_wrong_form, "'%s' is neither name nor address", argv[i]);
        }
    }
    // The lock is taken only after parsing. link_create may drop and retake it while a module
    // loads, and it leaves the lock held again for the guard to release.
    rtnl_guard g;
    net_device* dev = nullptr;
    int err = link_create(argv[1], name, address, has_address, &dev);
    // The same error also comes from a kind that has no setup; checking whether the kind exists
    // now tells which case this is.
    if (err == eopnotsupp && !find_link_kind(argv[1]))
        return host_report(err, "no link kind %s, and no module has the alias rtnl-link-%s",
                           argv[1], argv[1]);
    // Another error with this number, for a name not in use, goes back without this message.
    if (err == -17 && !name.empty() && find_device(name))
        return host_report(err, "an interface %s exists already", name.c_str());
    // Other failures return as they are; link_create reports some of them itself, such as a driver
    // refusing the request.
    if (err < 0) return err;
    // dev->name holds the final name; with no name given, template "dummy%d" gives e.g. "dummy0".
    std::printf("created %s\n", dev->name);
    return 0;
}

int cmd_link_del(int argc, char** argv) {
    if (argc != 2) return host_wrong_form;
    return with_device(argv[1], [&](net_device* dev) {
        // The name is copied first because deletion may run the destructor. When that is
        // free_netdev, it overwrites and frees dev.
        std::string name = dev->name;
        int err = link_delete(dev);
        if (err == eopnotsupp)
            return host_report(err, "%s has no link kind that could delete it", name.c_str());
        if (err == 0) std::printf("deleted %s\n", name.c_str());
        return err;
    });
}

int cmd_link_set(int argc, char** argv) {
    if (argc < 3) return host_wrong_form;
    const char* what = argv[2];
    bool alone = !std::strcmp(what, "up") || !std::strcmp(what, "down");
    bool with_value = !std::strcmp(what, "address") || !std::strcmp(what, "carrier");
    if (!alone && !with_value)
        return host_report(host_wrong_form, "'%s' is none of up, down, address and carrier", what);
    // up and down take no value, so argc is 3 for them and 4 for address and carrier.
    if (argc != (alone ? 3 : 4)) return host_wrong_form;
    return with_device(argv[1], [&](net_device* dev) {
        const net_device_ops* ops = dev->netdev_ops;
        // dev_open and dev_close return 0 when the device is already in the state asked for.
        if (!std::strcmp(what, "up")) return dev_open(dev);
        if (!std::strcmp(what, "down")) return dev_close(dev);
        if (!std::strcmp(what, "address")) {
            std::vector<uint8_t> bytes;
            if (!parse_address(argv[3], bytes))
                return host_report(einval,
                                   "address '%s' is not hexadecimal bytes separated by ':'; %s "
                                   "takes %u of them",
                                   argv[3], dev->name, unsigned(dev->addr_len));
            // The length must equal the device's, e.g. 6 after ether_setup.
            if (bytes.size() != dev->addr_len)
                return host_report(einval, "address %s has %zu bytes; %s takes %u", argv[3],
                                   bytes.size(), dev->name, unsigned(dev->addr_len));
            if (!ops || !ops->set_mac_address)
                return host_report(eopnotsupp, "the driver of %s cannot change its address",
                                   dev->name);
            // The family is always arphrd_ether, whatever the device type.
            link_address record{};
            record.family = arphrd_ether;
            std::memcpy(record.data, bytes.data(), bytes.size());
            int err = ops->set_mac_address(dev, &record);
            if (err < 0) {
                // The explanation covers only a six-byte address that is multicast or all zero;
                // other refusals get no reason.
                const char* fault = ether_addr_fault(bytes.data(), bytes.size());
                return host_report(err, "the driver of %s refused address %s%s%s", dev->name,
                                   argv[3], fault ? ": it is " : "", fault ? fault : "");
            }
            return err;
        }
        bool on;
        if (!on_off_arg("carrier", argv[3], on)) return einval;
        if (!ops || !ops->change_carrier)
            return host_report(eopnotsupp, "the driver of %s cannot change its carrier", dev->name);
        return ops->change_carrier(dev, on);
    });
}

// link-send NAME COUNT LENGTH CPUS [check]: each listed CPU sends COUNT frames at once. With
// "check" this thread keeps reading the statistics meanwhile and reports any reading whose
// byte count is not LENGTH times its frame count, or that went backwards.
int cmd_link_send(int argc, char** argv) {
    // argv is NAME COUNT LENGTH CPUS, plus an optional fifth word.
    if (argc != 5 && argc != 6) return host_wrong_form;
    bool check = argc == 6;
    if (check && std::strcmp(argv[5], "check") != 0)
        return host_report(host_wrong_form, "'%s' where only check may follow the CPUs", argv[5]);
    long long count, length;
    std::vector<int> cpus;
    // These bounds are what the overflow note on max_frames_per_cpu relies on.
    if (!number_arg("count", argv[2], 0, max_frames_per_cpu, count) ||
        !number_arg("length", argv[3], 0, 65535, length))
        return einval;
    if (int err = cpus_arg(argv[4], true, cpus)) return err;
    return with_device(argv[1], [&](net_device* dev) {
        // Frames are only sent on a device that is up; the carrier is checked later, frame by
        // frame.
        if (!(dev->flags & iff_up))
            return host_report(-100, "%s is down (link-set %s up)", dev->name, dev->name);

        // The snapshot makes every later reading relative to this run.
        rtnl_link_stats64 base;
        dev_get_stats(dev, &base);
        uint64_t reads = 0, torn = 0, backwards = 0, last_packets = 0;
        auto watch = [&] {
            rtnl_link_stats64 now;
            dev_get_stats(dev, &now);
            // Unsigned differences; a counter moving backwards wraps to a huge value, which the
            // checks below then flag.
            uint64_t packets = now.tx_packets - base.tx_packets;
            uint64_t bytes = now.tx_bytes - base.tx_bytes;
            reads++;
            // With length 60, a reading of 10 frames must show 600 bytes; 540 would count as
            // inconsistent.
            if (bytes != packets * length) torn++;
            if (packets < last_packets) backwards++;
            last_packets = packets;
        };
        // Indexed by CPU number, so each sending thread writes only its own slot.
        std::vector<uint64_t> refused(nr_cpus, 0);
        int err = cpu_run(
            cpus,
            [&](int cpu) {
                refused[cpu] = dev_send_frames(dev, uint64_t(count), uint32_t(length));
            },
            check ? std::function<void()>(watch) : std::function<void()>());
        if (err < 0) return host_report(err, "CPUs %s cannot run together", argv[4]);
        rtnl_link_stats64 after;
        dev_get_stats(dev, &after);
        uint64_t total_refused = 0;
        for (uint64_t r : refused) total_refused += r;
        // Counts attempted frames, refused and dropped ones included: COUNT 1000 on "0,2" gives
        // 2000.
        uint64_t frames = uint64_t(count) * cpus.size();
        std::printf("sent %" PRIu64 " frames of %lld bytes (%lld per CPU on cpus %s; %" PRIu64
                    " bytes in all), refused %" PRIu64 ", dropped %" PRIu64 "\n",
                    frames, length, count, format_cpus(cpu_mask(cpus)).c_str(),
                    frames * uint64_t(length), total_refused, after.tx_dropped - base.tx_dropped);
        if (check)
            std::printf("check: reads=%" PRIu64 " inconsistent=%" PRIu64 " backwards=%" PRIu64 "\n",
                        reads, torn, backwards);
        return 0;
    });
}

int cmd_link_stats(int argc, char** argv) {
    if (argc != 2) return host_wrong_form;
    return with_device(argv[1], [&](net_device* dev) {
        rtnl_link_stats64 s;
        dev_get_stats(dev, &s);
        // The names must follow the order of the first 23 fields of rtnl_link_stats64, since the
        // values are read by position.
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
    if (argc != 2) return host_wrong_form;
    return with_device(argv[1], [&](net_device* dev) {
        if (!dev->ethtool_ops || !dev->ethtool_ops->get_drvinfo)
            return host_report(eopnotsupp, "the driver of %s gives no driver information",
                               dev->name);
        // Zeroed so that strings the driver leaves unset print as empty.
        ethtool_drvinfo info{};
        info.cmd = ethtool_gdrvinfo;
        dev->ethtool_ops->get_drvinfo(dev, &info);
        // The last byte is forced to a terminator so a driver filling a whole field cannot run the
        // print past it.
        info.driver[sizeof info.driver - 1] = 0;
        info.version[sizeof info.version - 1] = 0;
        std::printf("%s: driver=%s version=%s\n", dev->name, info.driver, info.version);
        return 0;
    });
}

// Raw bytes of every possible CPU's copy of the device's per-CPU statistics area.
int cmd_link_percpu(int argc, char** argv) {
    if (argc != 2) return host_wrong_form;
    return with_device(argv[1], [&](net_device* dev) {
        // Size 0 is printed as a device without a per-CPU area.
        size_t size = percpu_area_size(dev->tstats);
        if (!size) {
            std::printf("%s: no per-CPU area\n", dev->name);
            return 0;
        }
        for (int cpu : percpu_possible_list()) {
            const uint8_t* copy = static_cast<const uint8_t*>(percpu_cpu_ptr(dev->tstats, cpu));
            std::printf("%s: cpu%d", dev->name, cpu);
            // A space before every fourth byte: eight bytes print as " 01000000 00000000".
            for (size_t i = 0; i < size; i++) std::printf("%s%02x", i % 4 ? "" : " ", copy[i]);
            std::printf("\n");
        }
        return 0;
    });
}

// net-cpus [LIST]: shows or sets the possible CPUs.
int cmd_net_cpus(int argc, char** argv) {
    if (argc > 2) return host_wrong_form;
    if (argc == 2) {
        std::vector<int> cpus;
        if (int err = cpus_arg(argv[1], false, cpus)) return err;
        // Possible CPUs change only when no per-CPU area is live.
        int err = percpu_set_possible(cpu_mask(cpus));
        if (err == -16)
            return host_report(err,
                               "the possible CPUs cannot change while per-CPU areas are "
                               "allocated (%zu now); set them before loading a module that "
                               "makes any",
                               percpu_live_areas());
        if (err < 0) return host_report(err, "CPUs %s refused", argv[1]);
    }
    // Printed after a change too, so the result can be checked.
    std::printf("possible=%s nr_cpu_ids=%d\n", format_cpus(percpu_possible()).c_str(), nr_cpu_ids);
    return 0;
}

// net-fault alloc-netdev|alloc-percpu|register N: the N-th such call from now fails; 0 clears.
int cmd_net_fault(int argc, char** argv) {
    if (argc != 3) return host_wrong_form;
    // Each point is armed by a setter taking the call number.
    void (*arm)(unsigned);
    if (std::strcmp(argv[1], "alloc-netdev") == 0)
        arm = fail_nth_alloc_netdev;
    else if (std::strcmp(argv[1], "alloc-percpu") == 0)
        arm = percpu_fail_nth;
    else if (std::strcmp(argv[1], "register") == 0)
        arm = fail_nth_register;
    else
        return host_report(host_wrong_form, "no fault point %s", argv[1]);
    long long n;
    // For alloc-netdev and register, N counts down on each call and the call that reaches zero
    // fails once: 3 lets two calls through and fails the third.
    if (!number_arg("call number", argv[2], 0, 0xffffffffLL, n)) return einval;
    arm(unsigned(n));
    return 0;
}

int cmd_net_live(int argc, char**) {
    if (argc != 1) return host_wrong_form;
    // skbs is allocated minus consumed minus dropped, the buffers drivers still hold.
    live_counts c = counts();
    std::printf("live: devices=%zu percpu=%zu skbs=%" PRId64 " consumed=%" PRIu64
                " dropped=%" PRIu64 "\n",
                c.devices, c.percpu, c.skbs, c.consumed, c.dropped);
    return 0;
}

// Each entry is the command word, its usage text and its handler.
const host_command net_commands[] = {
    {"link-kinds", "link-kinds", cmd_link_kinds},
    {"links", "links [NAME]", cmd_links},
    {"link-add", "link-add KIND [name NAME] [address XX:XX:..]", cmd_link_add},
    {"link-del", "link-del NAME", cmd_link_del},
    {"link-set", "link-set NAME up|down|address XX:XX:..|carrier on|off", cmd_link_set},
    {"link-send",
     "link-send NAME COUNT LENGTH CPU[,CPU..]|all [check]: COUNT frames from each CPU listed",
     cmd_link_send},
    {"link-stats", "link-stats NAME", cmd_link_stats},
    {"link-drvinfo", "link-drvinfo NAME", cmd_link_drvinfo},
    {"link-percpu", "link-percpu NAME", cmd_link_percpu},
    {"net-cpus", "net-cpus [CPU[,CPU..]]", cmd_net_cpus},
    {"net-fault", "net-fault alloc-netdev|alloc-percpu|register N", cmd_net_fault},
    {"net-live", "net-live", cmd_net_live},
};

// Registered during static initialisation of this file.
host_registration net_command_registration(net_commands);

}  // namespace
}  // namespace net
