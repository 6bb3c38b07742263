#include "netdev_core.h"

#include <pthread.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "host_api.h"
#include "percpu.h"

namespace net {
namespace {

// Routing-netlink lock, with its owner so services can check that their caller holds it.
std::mutex rtnl_mutex;
std::atomic<pthread_t> rtnl_owner{};
std::atomic<bool> rtnl_taken{false};

// Listed kinds: a circular list through the records' first two words.
rtnl_link_ops kind_head = {&kind_head, &kind_head, nullptr, 0,       nullptr, 0,
                           nullptr,    nullptr,    nullptr, nullptr, nullptr, {}};

// Registered devices: a circular list in registration order through the records' list words,
// and the same devices by name.
struct device_list {
    net_device head{};
    device_list() { head.list_next = head.list_prev = &head; }
} registered;
std::unordered_map<std::string, net_device*> by_name;
int next_ifindex = 1;
std::atomic<size_t> live_device_records{0};
unsigned alloc_netdev_countdown = 0;
unsigned register_countdown = 0;

// Packet-buffer accounting, one slot per CPU (written only by that CPU's thread, so without
// locked instructions) and one shared slot for threads that are not CPUs.
struct alignas(64) skb_slot {
    std::atomic<uint64_t> allocated{0};
    std::atomic<uint64_t> consumed{0};
    std::atomic<uint64_t> dropped{0};
};
skb_slot skb_slots[nr_cpus + 1];

void slot_add(std::atomic<uint64_t>& counter, int cpu) {
    if (cpu >= 0)
        counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    else
        counter.fetch_add(1, std::memory_order_relaxed);
}

skb_slot& this_slot() {
    int cpu = current_cpu();
    return skb_slots[cpu >= 0 ? cpu : int(nr_cpus)];
}

// Frame contents are never looked at by the drivers here; every buffer shares one blank frame.
const uint8_t blank_frame[65536] = {};

thread_local sk_buff* skb_pool = nullptr;

sk_buff* skb_alloc(net_device* dev, uint32_t length) {
    sk_buff* skb = skb_pool;
    if (skb)
        skb_pool = skb->next;
    else
        skb = static_cast<sk_buff*>(std::malloc(sizeof(sk_buff)));
    if (!skb) return nullptr;
    std::memset(skb, 0, sizeof *skb);
    skb->dev = dev;
    skb->len = length;
    skb->data = blank_frame;
    skb->host_cpu = static_cast<uint32_t>(current_cpu());
    slot_add(this_slot().allocated, current_cpu());
    return skb;
}

void skb_release(sk_buff* skb) {
    skb->next = skb_pool;
    skb_pool = skb;
}

void kfree_skb(sk_buff* skb) {
    slot_add(this_slot().dropped, current_cpu());
    skb_release(skb);
}

void complain(const char* what, const net_device* dev = nullptr) {
    host_report(0, "net: %s%s%s", what, dev ? ": " : "", dev ? dev->name : "");
}

bool need_rtnl(const char* service) {
    if (rtnl_is_held()) return true;
    host_report(0, "net: %s called without the routing-netlink lock", service);
    return false;
}

bool valid_ether_addr(const uint8_t* a) { return !ether_addr_fault(a, eth_alen); }

// Numbers a name template ("%d" once) may give, 0 up to this one excluded.
constexpr int template_numbers = 32768;

// The numbers in use under one name template: a bit per number, and a bit per word of those
// that is set while the word is full, so that the first free number takes two short scans
// whatever the count. Grows to the highest number used.
class number_set {
public:
    void add(int n) {
        size_t word = size_t(n) / 32;
        if (word >= used.size()) {
            used.resize(word + 1);
            full.resize(word / 32 + 1);
        }
        used[word] |= 1u << (n % 32);
        if (used[word] == ~0u) full[word / 32] |= 1u << (word % 32);
    }

    void remove(int n) {
        size_t word = size_t(n) / 32;
        if (word >= used.size()) return;
        used[word] &= ~(1u << (n % 32));
        full[word / 32] &= ~(1u << (word % 32));
    }

    // The lowest number not in the set (template_numbers when all are).
    int first_free() const {
        for (size_t f = 0; f < full.size(); f++) {
            if (full[f] == ~0u) continue;
            size_t word = f * 32 + size_t(__builtin_ctz(~full[f]));
            if (word >= used.size()) break;
            return int(word * 32 + size_t(__builtin_ctz(~used[word])));
        }
        return int(used.size() * 32);
    }

private:
    std::vector<uint32_t> used;
    std::vector<uint32_t> full;
};

// Number sets of the templates names have been asked of, by template ("dummy%d"). A set is
// made on a template's first use, from one pass over the registered names, and from then on
// follows every name listed and unlisted; it is kept, so later uses cost no pass.
std::unordered_map<std::string, number_set> template_numbers_in_use;

// Calls fn(number_start, number_end, n) for each way `name` reads as text, a number n below
// template_numbers written as assign_name writes it (no sign, no leading zero), and text.
template <class Fn>
void for_each_number_in(const std::string& name, Fn fn) {
    for (size_t start = 0; start < name.size(); start++) {
        int n = 0;
        for (size_t end = start; end < name.size() && std::isdigit((unsigned char)name[end]);) {
            n = n * 10 + (name[end++] - '0');
            if (n >= template_numbers) break;
            fn(start, end, n);
            if (n == 0) break;
        }
    }
}

// Adds (or removes) a registered name's number in every template set it belongs to.
void note_name_numbers(const std::string& name, bool in_use) {
    for_each_number_in(name, [&](size_t start, size_t end, int n) {
        auto set = template_numbers_in_use.find(name.substr(0, start) + "%d" + name.substr(end));
        if (set == template_numbers_in_use.end()) return;
        if (in_use)
            set->second.add(n);
        else
            set->second.remove(n);
    });
}

const number_set& numbers_in_use(const std::string& prefix, const std::string& suffix) {
    std::string name_template = prefix + "%d" + suffix;
    auto found = template_numbers_in_use.find(name_template);
    if (found != template_numbers_in_use.end()) return found->second;
    number_set& set = template_numbers_in_use[name_template];
    for (const auto& [name, dev] : by_name)
        for_each_number_in(name, [&](size_t start, size_t end, int n) {
            if (name.compare(0, start, prefix) == 0 && name.compare(end, name.npos, suffix) == 0)
                set.add(n);
        });
    return set;
}

// Gives a name template's "%d" the first number no registered device uses; a name without one
// stays as it is. Either way the name must follow check_name and be free.
int assign_name(net_device* dev) {
    const char* percent = std::strchr(dev->name, '%');
    if (percent) {
        if (percent[1] != 'd' || std::strchr(percent + 1, '%'))
            return host_report(-22,
                               "name '%s' refused: a '%%' stands only in one %%d (the first free "
                               "number)",
                               dev->name);
        // The number adds digits only: the name keeps to the rule when its template does.
        if (int err = check_name(dev->name)) return err;
        std::string prefix(dev->name, size_t(percent - dev->name)), suffix(percent + 2);
        int n = numbers_in_use(prefix, suffix).first_free();
        // Longer numbers only make longer names, so the first free one is the last chance.
        std::string name = prefix + std::to_string(n) + suffix;
        if (n >= template_numbers || name.size() >= ifnamsiz) {
            complain("every name of the template is taken", dev);
            return -23;
        }
        std::memcpy(dev->name, name.c_str(), name.size() + 1);
        return 0;
    }
    if (int err = check_name(dev->name)) return err;
    return by_name.count(dev->name) ? -17 : 0;
}

void list_device(net_device* dev) {
    dev->list_prev = registered.head.list_prev;
    dev->list_next = &registered.head;
    registered.head.list_prev->list_next = dev;
    registered.head.list_prev = dev;
    by_name.emplace(dev->name, dev);
    note_name_numbers(dev->name, true);
}

void unlist_device(net_device* dev) {
    if (!dev->list_next) return;
    dev->list_prev->list_next = dev->list_next;
    dev->list_next->list_prev = dev->list_prev;
    dev->list_next = dev->list_prev = nullptr;
    auto named = by_name.find(dev->name);
    if (named == by_name.end() || named->second != dev) return;
    by_name.erase(named);
    note_name_numbers(dev->name, false);
}

}  // namespace

bool rtnl_is_held() {
    return rtnl_taken.load() && pthread_equal(rtnl_owner.load(), pthread_self());
}

std::vector<net_device*> devices() {
    std::vector<net_device*> list;
    list.reserve(by_name.size());
    for (net_device* dev = registered.head.list_next; dev != &registered.head; dev = dev->list_next)
        list.push_back(dev);
    return list;
}

net_device* find_device(const std::string& name) {
    auto found = by_name.find(name);
    return found == by_name.end() ? nullptr : found->second;
}

std::vector<rtnl_link_ops*> link_kinds() {
    std::vector<rtnl_link_ops*> kinds;
    for (rtnl_link_ops* k = kind_head.list_next; k != &kind_head; k = k->list_next)
        kinds.push_back(k);
    return kinds;
}

rtnl_link_ops* find_link_kind(const std::string& kind) {
    for (rtnl_link_ops* k : link_kinds())
        if (k->kind && kind == k->kind) return k;
    return nullptr;
}

int check_name(const std::string& name) {
    bool refused = name.empty() || name == "." || name == ".." || !host_is_printable(name) ||
                   name.find_first_of("/: ") != std::string::npos;
    if (!refused) return 0;
    return host_report(-22,
                       "name '%s' refused: a device name is not empty, '.' or '..' and holds "
                       "only printable ASCII other than '/', ':' and the space",
                       name.c_str());
}

const char* ether_addr_fault(const uint8_t* address, size_t length) {
    if (length != eth_alen) return nullptr;
    if (address[0] & 1) return "multicast (the lowest bit of its first byte is set)";
    for (size_t i = 0; i < length; i++)
        if (address[i]) return nullptr;
    return "all zero";
}

bool carrier_ok(const net_device* dev) {
    return !(__atomic_load_n(&dev->state, __ATOMIC_ACQUIRE) & link_state_nocarrier);
}

}  // namespace net

using namespace net;

namespace {

// Unregisters a batch: closes running devices, runs each uninit operation, unlists them,
// then runs each destructor (no other reference is ever kept by this host).
void unregister_netdevice_many(std::vector<net_device*>& batch) {
    for (net_device* dev : batch)
        if (dev->flags & iff_up) dev_close(dev);
    for (net_device* dev : batch) {
        if (dev->netdev_ops && dev->netdev_ops->uninit) dev->netdev_ops->uninit(dev);
        unlist_device(dev);
        dev->reg_state = netreg_unregistered;
    }
    for (net_device* dev : batch)
        if (dev->destructor) dev->destructor(dev);
    batch.clear();
}

// The host's default removal hook of a kind: queue the device on the caller's batch, or
// unregister it at once when there is none.
host_abi void unregister_netdevice_queue(net_device* dev, void* batch) {
    if (batch) {
        static_cast<std::vector<net_device*>*>(batch)->push_back(dev);
        return;
    }
    std::vector<net_device*> one{dev};
    unregister_netdevice_many(one);
}

}  // namespace

extern "C" {

host_abi void rtnl_lock(void) {
    rtnl_mutex.lock();
    rtnl_owner.store(pthread_self());
    rtnl_taken.store(true);
}

host_abi void rtnl_unlock(void) {
    if (!rtnl_is_held()) {
        complain("rtnl_unlock by a thread that does not hold the lock");
        return;
    }
    rtnl_taken.store(false);
    rtnl_mutex.unlock();
}

host_abi int __rtnl_link_register(rtnl_link_ops* ops) {
    if (!need_rtnl("__rtnl_link_register")) return -22;
    if (!ops || !ops->kind) return -22;
    if (find_link_kind(ops->kind)) return -17;
    if (!ops->dellink) ops->dellink = unregister_netdevice_queue;
    ops->list_prev = kind_head.list_prev;
    ops->list_next = &kind_head;
    kind_head.list_prev->list_next = ops;
    kind_head.list_prev = ops;
    return 0;
}

host_abi void __rtnl_link_unregister(rtnl_link_ops* ops) {
    if (!need_rtnl("__rtnl_link_unregister")) return;
    std::vector<net_device*> batch;
    for (net_device* dev : devices())
        if (dev->rtnl_link_ops == ops) ops->dellink(dev, &batch);
    unregister_netdevice_many(batch);
    for (rtnl_link_ops* k = kind_head.list_next; k != &kind_head; k = k->list_next)
        if (k == ops) {
            ops->list_prev->list_next = ops->list_next;
            ops->list_next->list_prev = ops->list_prev;
            ops->list_next = ops->list_prev = nullptr;
            break;
        }
}

host_abi void rtnl_link_unregister(rtnl_link_ops* ops) {
    rtnl_lock();
    __rtnl_link_unregister(ops);
    rtnl_unlock();
}

host_abi net_device* alloc_netdev_mqs(int sizeof_priv, const char* name,
                                      unsigned char name_assign_type,
                                      void(host_abi* setup)(net_device*), unsigned int txqs,
                                      unsigned int rxqs) {
    if (alloc_netdev_countdown && --alloc_netdev_countdown == 0) return nullptr;
    if (sizeof_priv < 0 || !name || std::strlen(name) >= ifnamsiz || !setup || txqs < 1 || rxqs < 1)
        return nullptr;
    size_t record = (sizeof(net_device) + 31) & ~size_t(31);
    void* memory = std::aligned_alloc(32, record + ((size_t(sizeof_priv) + 31) & ~size_t(31)));
    if (!memory) return nullptr;
    std::memset(memory, 0, record + sizeof_priv);
    net_device* dev = static_cast<net_device*>(memory);
    std::strcpy(dev->name, name);
    dev->name_assign_type = name_assign_type;
    dev->dev_addr = dev->addr_storage;
    dev->num_tx_queues = txqs;
    dev->num_rx_queues = rxqs;
    dev->reg_state = netreg_uninitialized;
    live_device_records++;
    setup(dev);
    return dev;
}

host_abi int register_netdevice(net_device* dev) {
    if (!need_rtnl("register_netdevice")) return -22;
    if (!dev || dev->reg_state != netreg_uninitialized) return -22;
    int err = assign_name(dev);
    if (err) return err;
    if (dev->netdev_ops && dev->netdev_ops->init) {
        err = dev->netdev_ops->init(dev);
        if (err) return err < 0 ? err : -5;
    }
    if (register_countdown && --register_countdown == 0) {
        if (dev->netdev_ops && dev->netdev_ops->uninit) dev->netdev_ops->uninit(dev);
        return -105;
    }
    dev->ifindex = next_ifindex++;
    dev->reg_state = netreg_registered;
    __atomic_and_fetch(&dev->state, ~link_state_nocarrier, __ATOMIC_RELEASE);
    list_device(dev);
    return 0;
}

host_abi void free_netdev(net_device* dev) {
    if (!dev) return;
    if (dev->reg_state == netreg_registered) {
        complain("free_netdev of a registered device refused", dev);
        return;
    }
    std::memset(dev, 0x6b, sizeof *dev);
    std::free(dev);
    live_device_records--;
}

host_abi void ether_setup(net_device* dev) {
    dev->type = arphrd_ether;
    dev->hard_header_len = eth_hlen;
    dev->mtu = eth_data_len;
    dev->addr_len = eth_alen;
    std::memset(dev->broadcast, 0xff, eth_alen);
    dev->tx_queue_len = 1000;
    dev->flags = iff_broadcast | iff_multicast;
    dev->priv_flags |= iff_tx_skb_sharing;
}

host_abi int eth_mac_addr(net_device* dev, void* p) {
    const link_address* address = static_cast<const link_address*>(p);
    if ((dev->flags & iff_up) && !(dev->priv_flags & iff_live_addr_change)) return -16;
    if (!valid_ether_addr(address->data)) return -99;
    std::memcpy(dev->dev_addr, address->data, eth_alen);
    return 0;
}

host_abi int eth_validate_addr(net_device* dev) {
    return valid_ether_addr(dev->dev_addr) ? 0 : -99;
}

host_abi void netif_carrier_on(net_device* dev) {
    __atomic_and_fetch(&dev->state, ~link_state_nocarrier, __ATOMIC_RELEASE);
}

host_abi void netif_carrier_off(net_device* dev) {
    __atomic_or_fetch(&dev->state, link_state_nocarrier, __ATOMIC_RELEASE);
}

host_abi void consume_skb(sk_buff* skb) {
    if (!skb) return;
    slot_add(this_slot().consumed, current_cpu());
    skb_release(skb);
}

}  // extern "C"

namespace net {

int link_create(const std::string& kind, const std::string& name,
                const std::vector<uint8_t>& address, bool has_address, net_device** created) {
    *created = nullptr;
    rtnl_link_ops* ops = find_link_kind(kind);
    if (!ops) {
        // Loading a module takes the lock itself (its init does), so drop ours meanwhile.
        rtnl_unlock();
        host_request_module(("rtnl-link-" + kind).c_str());
        rtnl_lock();
        ops = find_link_kind(kind);
        if (!ops) return -95;
    }
    if (name.size() >= ifnamsiz) return -22;

    // Attribute table: the link address and the name, as a request carries them.
    std::vector<uint8_t> address_attr(sizeof(nlattr) + address.size());
    std::vector<uint8_t> name_attr(sizeof(nlattr) + name.size() + 1);
    if (address_attr.size() > 0xffff) return -22;
    nlattr* tb[ifla_max + 1] = {};
    nlattr* data[1] = {};
    if (has_address) {
        nlattr* a = reinterpret_cast<nlattr*>(address_attr.data());
        a->nla_len = static_cast<uint16_t>(address_attr.size());
        a->nla_type = ifla_address;
        std::memcpy(nla_data(a), address.data(), address.size());
        tb[ifla_address] = a;
    }
    if (!name.empty()) {
        nlattr* a = reinterpret_cast<nlattr*>(name_attr.data());
        a->nla_len = static_cast<uint16_t>(name_attr.size());
        a->nla_type = ifla_ifname;
        std::memcpy(nla_data(a), name.c_str(), name.size() + 1);
        tb[ifla_ifname] = a;
    }
    if (ops->validate) {
        int err = ops->validate(tb, data);
        if (err < 0) {
            if (!has_address)
                return host_report(err, "the %s driver refused the request", kind.c_str());
            const char* fault = ether_addr_fault(address.data(), address.size());
            return host_report(err, "the %s driver refused the address given%s%s", kind.c_str(),
                               fault ? ": it is " : "", fault ? fault : "");
        }
    }
    if (!ops->setup) return -95;
    std::string template_name = name.empty() ? kind + "%d" : name;
    if (template_name.size() >= ifnamsiz) return -22;
    net_device* dev = alloc_netdev_mqs(static_cast<int>(ops->priv_size), template_name.c_str(),
                                       name.empty() ? 1 : 3, ops->setup, 1, 1);
    if (!dev) return -12;
    if (has_address) {
        if (address.size() > max_addr_len) {
            free_netdev(dev);
            return -22;
        }
        std::memcpy(dev->dev_addr, address.data(), address.size());
        dev->addr_assign_type = net_addr_set;
    }
    dev->rtnl_link_ops = ops;
    int err = ops->newlink ? ops->newlink(dev, tb, data) : register_netdevice(dev);
    if (err < 0) {
        free_netdev(dev);
        return err;
    }
    *created = dev;
    return 0;
}

int link_delete(net_device* dev) {
    if (!dev->rtnl_link_ops || !dev->rtnl_link_ops->dellink) return -95;
    std::vector<net_device*> batch;
    dev->rtnl_link_ops->dellink(dev, &batch);
    unregister_netdevice_many(batch);
    return 0;
}

int dev_open(net_device* dev) {
    if (dev->flags & iff_up) return 0;
    const net_device_ops* ops = dev->netdev_ops;
    if (ops && ops->validate_addr) {
        int err = ops->validate_addr(dev);
        if (err < 0) return err;
    }
    if (ops && ops->open) {
        int err = ops->open(dev);
        if (err < 0) return err;
    }
    dev->flags |= iff_up;
    if (ops && ops->set_rx_mode) ops->set_rx_mode(dev);
    return 0;
}

int dev_close(net_device* dev) {
    if (!(dev->flags & iff_up)) return 0;
    if (dev->netdev_ops && dev->netdev_ops->stop) dev->netdev_ops->stop(dev);
    dev->flags &= ~iff_up;
    return 0;
}

void dev_get_stats(net_device* dev, rtnl_link_stats64* stats) {
    std::memset(stats, 0, sizeof *stats);
    if (dev->netdev_ops && dev->netdev_ops->get_stats64) dev->netdev_ops->get_stats64(dev, stats);
    stats->tx_dropped += __atomic_load_n(&dev->tx_dropped, __ATOMIC_RELAXED);
}

uint64_t dev_send_frames(net_device* dev, uint64_t count, uint32_t length) {
    const net_device_ops* ops = dev->netdev_ops;
    bool lockless = dev->features & netif_f_lltx;
    uint64_t refused = 0;
    for (uint64_t i = 0; i < count; i++) {
        sk_buff* skb = skb_alloc(dev, length);
        if (!skb) {
            __atomic_add_fetch(&dev->tx_dropped, 1, __ATOMIC_RELAXED);
            continue;
        }
        if (!carrier_ok(dev) || !ops || !ops->start_xmit) {
            __atomic_add_fetch(&dev->tx_dropped, 1, __ATOMIC_RELAXED);
            kfree_skb(skb);
            continue;
        }
        if (!lockless)
            while (__atomic_exchange_n(&dev->tx_lock, 1, __ATOMIC_ACQUIRE)) asm volatile("pause");
        int rc = ops->start_xmit(skb, dev);
        if (!lockless) __atomic_store_n(&dev->tx_lock, 0, __ATOMIC_RELEASE);
        if (rc != netdev_tx_ok) {
            // Not taken: the buffer is still the host's.
            refused++;
            kfree_skb(skb);
        }
    }
    return refused;
}

live_counts counts() {
    live_counts c{};
    c.devices = live_device_records.load();
    c.percpu = percpu_live_areas();
    uint64_t allocated = 0;
    for (const skb_slot& s : skb_slots) {
        allocated += s.allocated.load();
        c.consumed += s.consumed.load();
        c.dropped += s.dropped.load();
    }
    c.skbs = static_cast<int64_t>(allocated - c.consumed - c.dropped);
    return c;
}

void fail_nth_alloc_netdev(unsigned n) { alloc_netdev_countdown = n; }
void fail_nth_register(unsigned n) { register_countdown = n; }

}  // namespace net
