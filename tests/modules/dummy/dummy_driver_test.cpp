// The dummy driver linked straight against the host's network services: load and unload,
// failures and what they leave behind, the link-creation checks, the address rules,
// transmit counting and the lock-free statistics; the host's device names, look-ups and
// per-CPU space through the lives of many devices.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "counters_view.h"
#include "linked_host.h"
#include "netdev_abi.h"
#include "netdev_core.h"
#include "percpu.h"

extern "C" {
// The driver's entry points and globals. dummy_init_module reads numdummies as the count of
// devices to make.
host_abi int dummy_init_module(void);
host_abi void dummy_cleanup_module(void);
extern int numdummies;
extern rtnl_link_ops dummy_link_ops;
}

namespace {

// Holds the host's rtnl lock for the scope. The helpers below take it while they read or change
// the host's lists of kinds and devices.
struct rtnl_hold {
    rtnl_hold() { rtnl_lock(); }
    ~rtnl_hold() { rtnl_unlock(); }
};

bool kind_listed(const char* kind) {
    rtnl_hold g;
    return net::find_link_kind(kind) != nullptr;
}

std::vector<std::string> device_names() {
    rtnl_hold g;
    std::vector<std::string> names;
    for (net_device* dev : net::devices()) names.push_back(dev->name);
    return names;
}

net_device* device(const char* name) {
    rtnl_hold g;
    return net::find_device(name);
}

int create_link(const std::string& kind, const std::string& name = "",
                std::vector<uint8_t> address = {}, bool has_address = false,
                net_device** created = nullptr) {
    rtnl_hold g;
    net_device* dev = nullptr;
    int err = net::link_create(kind, name, address, has_address, &dev);
    // created is written even on failure, when dev may still be null.
    if (created) *created = dev;
    return err;
}

rtnl_link_stats64 stats_of(net_device* dev) {
    rtnl_link_stats64 s;
    net::dev_get_stats(dev, &s);
    return s;
}

// SetUp makes CPUs 0 to 3 possible and records the host's live counts, so expect_nothing_left()
// compares against them. TearDown unloads the driver if its link kind is still registered. It then
// turns off every failure injection, the random pattern and the module-request hook, and checks
// that nothing outlived the test.
class dummy_driver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(net::percpu_set_possible(0xf), 0);
        base = net::counts();
        numdummies = 1;
    }

    void TearDown() override {
        // list_next is null while the kind is not registered; the failed-load test checks exactly
        // that.
        if (dummy_link_ops.list_next) dummy_cleanup_module();
        net::fail_nth_alloc_netdev(0);
        net::fail_nth_register(0);
        net::percpu_fail_nth(0);
        // -1 returns the host to its real random bytes in place of a fixed pattern.
        linked_host::set_random_pattern(-1);
        linked_host::on_request_module(nullptr);
        expect_nothing_left();
    }

    // No device record, per-CPU area or packet buffer outlives what the test made.
    void expect_nothing_left() {
        net::live_counts now = net::counts();
        EXPECT_EQ(now.devices, base.devices);
        EXPECT_EQ(now.percpu, base.percpu);
        EXPECT_EQ(now.skbs, base.skbs);
        EXPECT_TRUE(device_names().empty());
        EXPECT_FALSE(net::rtnl_is_held());
    }

    // numdummies must be set before dummy_init_module runs, because init reads it.
    int load(int count) {
        numdummies = count;
        return dummy_init_module();
    }

    net::live_counts base{};
};

struct numdummies_case {
    int value;
    std::vector<std::string> names;
};

// A count of 0 or below, INT_MIN included, loads with no devices yet still lists the kind. Every
// load is undone fully before the next case.
TEST_F(dummy_driver, load_makes_numdummies_devices_and_unload_removes_them) {
    const numdummies_case cases[] = {
        {1, {"dummy0"}},       {3, {"dummy0", "dummy1", "dummy2"}}, {0, {}}, {-1, {}},
        {-2147483647 - 1, {}},
    };
    for (const numdummies_case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(load(c.value), 0);
        EXPECT_TRUE(kind_listed("dummy"));
        EXPECT_EQ(device_names(), c.names);
        EXPECT_FALSE(net::rtnl_is_held());
        dummy_cleanup_module();
        EXPECT_FALSE(kind_listed("dummy"));
        expect_nothing_left();
    }
}

// Another link kind named "dummy" is registered first, under the lock. The load must then fail
// with EEXIST, make no device, release the lock and leave dummy_link_ops unlinked.
TEST_F(dummy_driver, kind_already_listed_fails_with_eexist_and_makes_nothing) {
    rtnl_link_ops other{};
    other.kind = "dummy";
    {
        rtnl_hold g;
        ASSERT_EQ(__rtnl_link_register(&other), 0);
    }
    EXPECT_EQ(load(3), -17);
    EXPECT_TRUE(device_names().empty());
    EXPECT_FALSE(net::rtnl_is_held());
    EXPECT_EQ(dummy_link_ops.list_next, nullptr);
    rtnl_link_unregister(&other);
}

// The n-th device allocation fails, for n from 1 to 3. The load returns -12 and undoes everything
// made before, the kind included.
TEST_F(dummy_driver, failed_device_allocation_removes_earlier_devices_and_the_kind) {
    for (unsigned n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        unsigned resched_before = linked_host::cond_resched_calls();
        net::fail_nth_alloc_netdev(n);
        EXPECT_EQ(load(3), -12);
        EXPECT_FALSE(kind_listed("dummy"));
        // A reschedule point after every attempt, the failed one included, under the lock.
        EXPECT_EQ(linked_host::cond_resched_calls() - resched_before, n);
        EXPECT_TRUE(linked_host::cond_resched_always_locked());
        expect_nothing_left();
    }
}

// The second per-CPU allocation fails while the second device is being made. That device and the
// first must both be freed.
TEST_F(dummy_driver, failed_counter_allocation_frees_that_device_and_undoes_the_rest) {
    net::percpu_fail_nth(2);
    EXPECT_EQ(load(3), -12);
    EXPECT_FALSE(kind_listed("dummy"));
    expect_nothing_left();
}

// The second device registration fails after its init ran. The load must return that error, -105,
// unchanged, and undo the first device.
TEST_F(dummy_driver, registration_failure_after_init_runs_uninit_and_passes_the_error_on) {
    net::fail_nth_register(2);
    EXPECT_EQ(load(3), -105);
    EXPECT_FALSE(kind_listed("dummy"));
    expect_nothing_left();
}

// Ethernet framing: a 14-byte hard header, a 6-byte address and a 1500-byte MTU. The flag words
// are compared as whole values.
TEST_F(dummy_driver, setup_gives_a_noarp_lockless_ethernet_device) {
    ASSERT_EQ(load(1), 0);
    net_device* dev = device("dummy0");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->type, arphrd_ether);
    EXPECT_EQ(dev->hard_header_len, 14);
    EXPECT_EQ(dev->mtu, 1500u);
    EXPECT_EQ(dev->addr_len, 6);
    EXPECT_EQ(dev->flags, 0x82u);
    EXPECT_EQ(dev->priv_flags, 0x110000u);
    EXPECT_EQ(dev->features, 0x11069u);
    EXPECT_EQ(dev->tx_queue_len, 0u);
    EXPECT_EQ(dev->addr_assign_type, net_addr_random);
    EXPECT_EQ(dev->destructor, free_netdev);
    EXPECT_EQ(dev->rtnl_link_ops, &dummy_link_ops);
    EXPECT_NE(dev->tstats, nullptr);
    const uint8_t all_ones[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(std::memcmp(dev->broadcast, all_ones, 6), 0);
}

// With a fixed pattern, every address byte is that value, except that bit 0 of the first byte is
// cleared and bit 1 set. For example, 0x5d becomes 0x5e, 0xff becomes 0xfe and 0x00 becomes 0x02.
// Each device is deleted before the next case.
TEST_F(dummy_driver, random_address_is_unicast_and_locally_administered) {
    struct pattern_case {
        int random;
        uint8_t first;
    };
    const pattern_case cases[] = {{0xff, 0xfe}, {0x00, 0x02}, {0x5d, 0x5e}, {0x02, 0x02}};
    ASSERT_EQ(load(0), 0);
    for (const pattern_case& c : cases) {
        SCOPED_TRACE(c.random);
        linked_host::set_random_pattern(c.random);
        net_device* dev = nullptr;
        ASSERT_EQ(create_link("dummy", "", {}, false, &dev), 0);
        EXPECT_EQ(dev->dev_addr[0], c.first);
        for (int i = 1; i < 6; i++) EXPECT_EQ(dev->dev_addr[i], c.random);
        rtnl_hold g;
        net::link_delete(dev);
    }
    // With real random bytes, 24 devices are kept. Each first byte must end in the bit pair 10,
    // while not all 24 first bytes may be the same.
    linked_host::set_random_pattern(-1);
    std::vector<uint8_t> firsts;
    for (int i = 0; i < 24; i++) {
        net_device* dev = nullptr;
        ASSERT_EQ(create_link("dummy", "", {}, false, &dev), 0);
        EXPECT_EQ(dev->dev_addr[0] & 0x03, 0x02) << dev->name;
        firsts.push_back(dev->dev_addr[0]);
    }
    // The other bits stay random.
    EXPECT_NE(std::count(firsts.begin(), firsts.end(), firsts[0]), (long)firsts.size());
}

// After dummy1 is deleted, the next unnamed device gets the freed number 1, and the one after gets
// 3. Asking for the taken name dummy3 fails with -17.
TEST_F(dummy_driver, new_devices_take_the_first_free_number) {
    ASSERT_EQ(load(3), 0);
    net_device* dev = device("dummy1");
    ASSERT_NE(dev, nullptr);
    {
        rtnl_hold g;
        ASSERT_EQ(net::link_delete(dev), 0);
    }
    ASSERT_EQ(create_link("dummy", "", {}, false, &dev), 0);
    EXPECT_STREQ(dev->name, "dummy1");
    ASSERT_EQ(create_link("dummy", "", {}, false, &dev), 0);
    EXPECT_STREQ(dev->name, "dummy3");
    EXPECT_EQ(create_link("dummy", "dummy3"), -17);
}

// -19 when no device has the name, otherwise link_delete's own result.
int delete_link(const std::string& name) {
    rtnl_hold g;
    net_device* dev = net::find_device(name);
    return dev ? net::link_delete(dev) : -19;
}

// A name template's number comes from the names registered at that moment, whether they were
// there before the template's first use or came and went after it, and whichever template they
// were made from.
TEST_F(dummy_driver, a_template_takes_the_first_number_no_registered_name_has) {
    // Steps run in order. A number is held only by a registered name that matches the template's
    // surrounding text in full. For example, "n04" does not hold 4, and "v0w0" does not hold v%d's
    // 0.
    struct naming_step {
        const char* request;  // name or template to create, or "-NAME" to delete
        const char* made;
    };
    const naming_step steps[] = {
        // Names there before the template's first use.
        {"m0", "m0"},
        {"m1", "m1"},
        {"m3", "m3"},
        {"m%d", "m2"},
        {"m%d", "m4"},
        // Names that come and go after it.
        {"n%d", "n0"},
        {"n1", "n1"},
        {"n2", "n2"},
        {"n%d", "n3"},
        {"-n1", ""},
        {"n%d", "n1"},
        // Not the way a number is written: no hold on n4.
        {"n04", "n04"},
        {"n%d", "n4"},
        // One name, several templates; the text around the number must match in full.
        {"v0w0", "v0w0"},
        {"v%dw0", "v1w0"},
        {"v0w%d", "v0w1"},
        {"v%d", "v0"},
        {"v%dw", "v0w"},
        // Digits in the template's own text.
        {"e10", "e10"},
        {"e1%d", "e11"},
        {"-e10", ""},
        {"e1%d", "e10"},
    };
    // No devices at load, so only the names the steps make are present.
    ASSERT_EQ(load(0), 0);
    for (const naming_step& step : steps) {
        SCOPED_TRACE(step.request);
        // A step starting with '-' deletes the device named after the dash.
        if (step.request[0] == '-') {
            ASSERT_EQ(delete_link(step.request + 1), 0);
            continue;
        }
        net_device* dev = nullptr;
        ASSERT_EQ(create_link("dummy", step.request, {}, false, &dev), 0);
        EXPECT_STREQ(dev->name, step.made);
        EXPECT_EQ(device(step.made), dev);
    }
}

// A template may hold one %d and no other %. "%%d" is refused as well, as is any request of 16
// characters or more, template or name. The taken name a0 gives -17.
TEST_F(dummy_driver, bad_names_and_templates_are_refused) {
    struct refusal_case {
        const char* name;
        int result;
    };
    const refusal_case cases[] = {
        {"a%s", -22},  {"a%d%d", -22},
        {"a%d%", -22}, {"a%", -22},
        {"%%d", -22},  {"abcdefghijklmn%d", -22},  // 16 characters
        {"a0", -17},   {"abcdefghijklmnop", -22},
    };
    ASSERT_EQ(load(0), 0);
    ASSERT_EQ(create_link("dummy", "a0"), 0);
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(create_link("dummy", c.name), c.result);
    }
    // Refused requests leave nothing behind: only a0 remains.
    EXPECT_EQ(device_names(), std::vector<std::string>{"a0"});
}

// A template runs out at the first number whose name would be too long for the interface-name
// limit, or past its 32768 numbers; a number freed then is given again.
TEST_F(dummy_driver, a_template_out_of_numbers_fails_with_enfile_until_one_is_freed) {
    // 13 characters plus two digits make 15, so number 100 would give 16 characters. The 101st
    // request therefore fails with ENFILE until number 42 is freed and given out again.
    const char* const long_prefix = "abcdefghijklm";  // 13 characters: numbers 0 to 99 fit
    ASSERT_EQ(load(0), 0);
    for (int i = 0; i < 100; i++) ASSERT_EQ(create_link("dummy", "abcdefghijklm%d"), 0) << i;
    EXPECT_EQ(create_link("dummy", "abcdefghijklm%d"), -23);
    ASSERT_EQ(delete_link(std::string(long_prefix) + "42"), 0);
    net_device* dev = nullptr;
    ASSERT_EQ(create_link("dummy", "abcdefghijklm%d", {}, false, &dev), 0);
    EXPECT_EQ(std::string(dev->name), std::string(long_prefix) + "42");
    // The driver is unloaded so that the loads below start with no devices.
    dummy_cleanup_module();

    // The driver's own load fails as a whole, leaving nothing.
    EXPECT_EQ(load(32769), -23);
    EXPECT_FALSE(kind_listed("dummy"));
    expect_nothing_left();

    // A full load uses dummy0 to dummy32767, so the next unnamed device fails until dummy1000 is
    // freed.
    ASSERT_EQ(load(32768), 0);
    EXPECT_NE(device("dummy32767"), nullptr);
    EXPECT_EQ(create_link("dummy"), -23);
    ASSERT_EQ(delete_link("dummy1000"), 0);
    ASSERT_EQ(create_link("dummy", "", {}, false, &dev), 0);
    EXPECT_STREQ(dev->name, "dummy1000");
}

// Removals spread over the numbers (at the ends, on both sides of 32- and 1024-number
// boundaries, in the middle): the look-ups find every other device as it was, the new devices
// take exactly the freed names, lowest first, no two devices share per-CPU memory, and the
// unload removes all of them.
TEST_F(dummy_driver, many_devices_keep_their_names_through_removals_and_unload) {
    // The removed numbers sit at both ends and on each side of the 32-, 1024- and 2048-number
    // boundaries.
    const int count = 2100;
    const int removed[] = {0, 31, 32, 1000, 1023, 1024, 1500, 2047, 2048, count - 1};
    ASSERT_EQ(load(count), 0);
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) names.push_back("dummy" + std::to_string(i));
    EXPECT_EQ(device_names(), names);
    std::vector<net_device*> devs;
    // The device pointers are kept so that later look-ups must return the very same devices.
    for (const std::string& name : names) devs.push_back(device(name.c_str()));

    for (int n : removed) ASSERT_EQ(delete_link(names[n]), 0) << n;
    for (int i = 0; i < count; i++) {
        bool gone = std::count(std::begin(removed), std::end(removed), i) != 0;
        ASSERT_EQ(device(names[i].c_str()), gone ? nullptr : devs[i]) << names[i];
    }

    // removed is ascending, so each new device takes the lowest freed name, in the same order.
    for (int n : removed) {
        net_device* dev = nullptr;
        ASSERT_EQ(create_link("dummy", "", {}, false, &dev), 0);
        EXPECT_EQ(dev->name, names[n]);
        EXPECT_EQ(device(names[n].c_str()), dev);
    }
    net_device* dev = nullptr;
    // With every gap filled, the next name is the first number past the original count.
    ASSERT_EQ(create_link("dummy", "", {}, false, &dev), 0);
    EXPECT_STREQ(dev->name, ("dummy" + std::to_string(count)).c_str());

    // Ordered by per-CPU address, each device's area must start at least one transmit record, 20
    // bytes, after the one before it, so no two areas overlap.
    std::map<uintptr_t, std::string> areas;  // per-CPU offset -> device
    {
        rtnl_hold g;
        for (net_device* d : net::devices())
            EXPECT_TRUE(areas.emplace(reinterpret_cast<uintptr_t>(d->tstats), d->name).second)
                << d->name;
    }
    for (auto a = areas.begin(), b = std::next(a); b != areas.end(); a = b++)
        EXPECT_GE(b->first - a->first, sizeof(counters_view)) << a->second << " " << b->second;

    dummy_cleanup_module();
    EXPECT_FALSE(kind_listed("dummy"));
    expect_nothing_left();
}

// First fit over the per-CPU space: alignment padding and freed areas are used again, and
// neighbouring free space joins up, so that all of it is one area again once everything is
// freed.
TEST_F(dummy_driver, per_cpu_space_is_given_first_fit_and_joins_up_when_freed) {
    // Trace: a takes 0x00 to 0x14 and b takes 0x14 to 0x17. c aligns to 0x40, leaving a gap, and d
    // aligns to 0x18 in that gap. After a is freed, e needs 24 bytes: a's 20 are too few, so e
    // goes to 0x20, right after d. f fits a's old place exactly. Freeing b and d joins 0x14 to
    // 0x20, and g fits there.
    struct percpu_step {
        char area;  // which area the step allocates, or frees when `size` is 0
        size_t size;
        size_t align;
        uint32_t offset;  // expected, from the start of the dynamic space
    };
    const percpu_step steps[] = {
        {'a', 20, 4, 0x00}, {'b', 3, 1, 0x14},  {'c', 64, 64, 0x40},
        {'d', 8, 8, 0x18},                                           // in the padding before c
        {'a', 0, 0, 0},     {'e', 24, 4, 0x20},                      // too big for a's old place
        {'f', 20, 4, 0x00},                                          // a's old place
        {'b', 0, 0, 0},     {'d', 0, 0, 0},     {'g', 12, 4, 0x14},  // b, its padding and d joined
    };
    std::map<char, void*> live;
    for (const percpu_step& step : steps) {
        SCOPED_TRACE(step.area);
        if (step.size == 0) {
            free_percpu(live[step.area]);
            live.erase(step.area);
            continue;
        }
        void* area = __alloc_percpu(step.size, step.align);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(area), net::percpu_dynamic_start + step.offset);
        // A null result is checked by the expectation above and is not recorded, so it is never
        // freed.
        if (area) live[step.area] = area;
    }
    // Once everything is freed, the whole dynamic space must be one free area again. One byte more
    // than that space cannot be given.
    for (const auto& [name, area] : live) free_percpu(area);
    void* whole = __alloc_percpu(net::percpu_chunk_size - net::percpu_dynamic_start, 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(whole), net::percpu_dynamic_start);
    free_percpu(whole);
    EXPECT_EQ(__alloc_percpu(net::percpu_chunk_size - net::percpu_dynamic_start + 1, 1), nullptr);
}

// The address must be exactly 6 bytes, or the result is -22. A group, broadcast or all-zero
// address gives -99. An accepted address is copied as given and marked as set rather than random.
TEST_F(dummy_driver, link_creation_validates_the_link_address) {
    struct validate_case {
        const char* what;
        bool has_address;
        std::vector<uint8_t> address;
        int result;
    };
    const validate_case cases[] = {
        {"no address", false, {}, 0},
        {"7 bytes: length 11", true, {0x02, 0, 0, 0, 0, 1, 0}, -22},
        {"5 bytes: length 9", true, {0x02, 0, 0, 0, 1}, -22},
        {"group address", true, {0x01, 0, 0, 0, 0, 1}, -99},
        {"broadcast", true, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, -99},
        {"all zero", true, {0, 0, 0, 0, 0, 0}, -99},
        {"unicast", true, {0x02, 0, 0, 0, 0, 1}, 0},
    };
    ASSERT_EQ(load(0), 0);
    for (const validate_case& c : cases) {
        SCOPED_TRACE(c.what);
        net_device* dev = nullptr;
        EXPECT_EQ(create_link("dummy", "v0", c.address, c.has_address, &dev), c.result);
        if (c.result == 0) {
            ASSERT_NE(dev, nullptr);
            if (c.has_address) {
                EXPECT_EQ(std::memcmp(dev->dev_addr, c.address.data(), 6), 0);
                EXPECT_EQ(dev->addr_assign_type, net_addr_set);
            }
            rtnl_hold g;
            net::link_delete(dev);
        }
        // Each case removes its device, so the name v0 is free for the next case.
        EXPECT_TRUE(device_names().empty());
    }
}

// A 60-byte frame sent on CPU 2 changes only CPU 2's record: 1 packet, 60 bytes, and a sequence
// that moved by 2. The buffer counts as consumed, not freed unused.
TEST_F(dummy_driver, a_frame_counts_on_the_sending_cpu_only) {
    ASSERT_EQ(load(1), 0);
    net_device* dev = device("dummy0");
    uint64_t consumed = net::counts().consumed;
    uint64_t refused = 1;
    ASSERT_EQ(net::cpu_run({2}, [&](int) { refused = net::dev_send_frames(dev, 1, 60); }), 0);
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(net::counts().consumed, consumed + 1);
    for (int cpu = 0; cpu < 4; cpu++) {
        SCOPED_TRACE(cpu);
        counters_view c = counters_on(dev, cpu);
        EXPECT_EQ(c.packets, cpu == 2 ? 1u : 0u);
        EXPECT_EQ(c.bytes, cpu == 2 ? 60u : 0u);
        EXPECT_EQ(c.sequence, cpu == 2 ? 2u : 0u);
    }
}

// Sums over CPUs 0, 2 and 5: 3 + 5 + 7 + 1 = 16 packets and 180 + 7570 + 0 + 65535 = 73285 bytes.
// The driver is unloaded before the fixture's mask is restored, so the device is removed under the
// mask it was made with.
TEST_F(dummy_driver, statistics_sum_every_possible_cpu) {
    // CPUs 0, 2 and 5 only: ids 1, 3 and 4 have no per-CPU memory at all.
    ASSERT_EQ(net::percpu_set_possible((1u << 0) | (1u << 2) | (1u << 5)), 0);
    ASSERT_EQ(load(1), 0);
    net_device* dev = device("dummy0");
    const struct {
        int cpu;
        uint64_t frames;
        uint32_t length;
    } sends[] = {{0, 3, 60}, {2, 5, 1514}, {5, 7, 0}, {5, 1, 65535}};
    uint64_t packets = 0, bytes = 0;
    for (const auto& s : sends) {
        ASSERT_EQ(
            net::cpu_run({s.cpu}, [&](int) { net::dev_send_frames(dev, s.frames, s.length); }), 0);
        packets += s.frames;
        bytes += s.frames * s.length;
    }
    rtnl_link_stats64 stats = stats_of(dev);
    EXPECT_EQ(stats.tx_packets, packets);
    EXPECT_EQ(stats.tx_bytes, bytes);
    EXPECT_EQ(stats.rx_packets, 0u);
    EXPECT_EQ(stats.rx_bytes, 0u);
    EXPECT_EQ(stats.tx_dropped, 0u);
    dummy_cleanup_module();
    ASSERT_EQ(net::percpu_set_possible(0xf), 0);
}

// The watcher reads the statistics while all four CPUs send. Every read must have bytes equal to
// packets times the frame length, and the packet count never falls. At the end each CPU's sequence
// has moved by 2 per frame.
TEST_F(dummy_driver, concurrent_senders_never_show_a_torn_or_partial_count) {
    ASSERT_EQ(load(1), 0);
    net_device* dev = device("dummy0");
    // 65535-byte frames carry each CPU's byte count across 2^32 several times, so a reader
    // that took the two halves of a counter from different updates would see a wrong total.
    const uint64_t frames = 200000;
    const uint32_t length = 65535;
    uint64_t reads = 0, inconsistent = 0, backwards = 0, last = 0;
    auto watch = [&] {
        rtnl_link_stats64 s = stats_of(dev);
        reads++;
        if (s.tx_bytes != s.tx_packets * length) inconsistent++;
        if (s.tx_packets < last) backwards++;
        last = s.tx_packets;
    };
    ASSERT_EQ(net::cpu_run(
                  {0, 1, 2, 3}, [&](int) { net::dev_send_frames(dev, frames, length); }, watch),
              0);
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(inconsistent, 0u);
    EXPECT_EQ(backwards, 0u);
    rtnl_link_stats64 s = stats_of(dev);
    EXPECT_EQ(s.tx_packets, 4 * frames);
    EXPECT_EQ(s.tx_bytes, 4 * frames * length);
    for (int cpu = 0; cpu < 4; cpu++) EXPECT_EQ(counters_on(dev, cpu).sequence, 2 * frames);
}

// Set under the lock while the device is open. The unicast address is taken. An address whose
// first byte has bit 0 set, or all zero, gives -99, and the address stays the first one.
TEST_F(dummy_driver, address_changes_while_up_and_refuses_group_or_zero) {
    ASSERT_EQ(load(1), 0);
    net_device* dev = device("dummy0");
    rtnl_hold g;
    ASSERT_EQ(net::dev_open(dev), 0);
    struct address_case {
        uint8_t bytes[6];
        int result;
    };
    const address_case cases[] = {
        {{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, 0},
        {{0x03, 0x11, 0x22, 0x33, 0x44, 0x55}, -99},
        {{0, 0, 0, 0, 0, 0}, -99},
    };
    for (const address_case& c : cases) {
        link_address record{};
        record.family = arphrd_ether;
        std::memcpy(record.data, c.bytes, 6);
        EXPECT_EQ(dev->netdev_ops->set_mac_address(dev, &record), c.result);
        const uint8_t expected[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        EXPECT_EQ(std::memcmp(dev->dev_addr, expected, 6), 0);
    }
}

// A new device starts with carrier. With carrier off, the 4 frames are counted as dropped, not
// sent.
TEST_F(dummy_driver, carrier_follows_the_change_carrier_operation) {
    ASSERT_EQ(load(1), 0);
    net_device* dev = device("dummy0");
    EXPECT_TRUE(net::carrier_ok(dev));
    EXPECT_EQ(dev->netdev_ops->change_carrier(dev, false), 0);
    EXPECT_FALSE(net::carrier_ok(dev));
    // Without carrier the host drops frames before the driver sees them.
    net::cpu_run({1}, [&](int) { net::dev_send_frames(dev, 4, 60); });
    rtnl_link_stats64 s = stats_of(dev);
    EXPECT_EQ(s.tx_packets, 0u);
    EXPECT_EQ(s.tx_dropped, 4u);
    EXPECT_EQ(dev->netdev_ops->change_carrier(dev, true), 0);
    EXPECT_TRUE(net::carrier_ok(dev));
}

// The info is filled with 0x55 first, so the check on fw_version shows the driver leaves that
// field as it was.
TEST_F(dummy_driver, driver_information_names_dummy_1_0) {
    ASSERT_EQ(load(1), 0);
    net_device* dev = device("dummy0");
    ethtool_drvinfo info;
    std::memset(&info, 0x55, sizeof info);
    dev->ethtool_ops->get_drvinfo(dev, &info);
    EXPECT_STREQ(info.driver, "dummy");
    EXPECT_STREQ(info.version, "1.0");
    EXPECT_EQ(static_cast<uint8_t>(info.fw_version[0]), 0x55);
}

// Devices the user made, one named and one open, are removed by the unload too. Names are listed
// in creation order.
TEST_F(dummy_driver, unload_removes_user_made_devices_too) {
    ASSERT_EQ(load(1), 0);
    ASSERT_EQ(create_link("dummy", "mine0"), 0);
    ASSERT_EQ(create_link("dummy"), 0);
    {
        rtnl_hold g;
        ASSERT_EQ(net::dev_open(net::find_device("mine0")), 0);
    }
    EXPECT_EQ(device_names(), (std::vector<std::string>{"dummy0", "mine0", "dummy1"}));
    dummy_cleanup_module();
    EXPECT_FALSE(kind_listed("dummy"));
    expect_nothing_left();
}

// Creating an unlisted kind requests the module "rtnl-link-" plus the kind's name. For dummy, the
// hook loads the driver with no devices and creation goes on. For nosuch, the hook returns -2 and
// creation fails with -95. Both requests are recorded in order.
TEST_F(dummy_driver, creating_an_unlisted_kind_asks_for_its_module) {
    linked_host::on_request_module([](const char* alias) {
        if (std::strcmp(alias, "rtnl-link-dummy") != 0) return -2;
        numdummies = 0;
        return dummy_init_module();
    });
    size_t asked = linked_host::requested_modules().size();
    net_device* dev = nullptr;
    ASSERT_EQ(create_link("dummy", "", {}, false, &dev), 0);
    EXPECT_STREQ(dev->name, "dummy0");
    EXPECT_EQ(create_link("nosuch"), -95);
    const std::vector<std::string>& requests = linked_host::requested_modules();
    ASSERT_EQ(requests.size(), asked + 2);
    EXPECT_EQ(requests[asked], "rtnl-link-dummy");
    EXPECT_EQ(requests[asked + 1], "rtnl-link-nosuch");
}

}  // namespace
