#!/usr/bin/env python3
"""The signed dummy module loaded by modhost and driven through its command script.

Each case is a script and what its output must show (see modhost_script.py).

  modhost_cases.py --list
  modhost_cases.py --modhost PATH --module-dir DIR CASE
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import modhost_script  # noqa: E402

GONE = ["net-live", "links", "link-kinds"]
NOTHING_LIVE = r"live: devices=0 percpu=0 skbs=0 .*"

CASES = {
    "numdummies_default": dict(
        options=["--test-read-hidden-params"],
        script=["load dummy", "param dummy numdummies", "links"],
        expect=[r"loaded dummy", r"numdummies=1", r"dummy0: index=\d+ kind=dummy .*"],
        forbid=[r"dummy1:.*"]),
    "numdummies_3": dict(
        script=["load dummy numdummies=3", "links"],
        expect=[r"loaded dummy", r"dummy0: .*", r"dummy1: .*", r"dummy2: .*"],
        forbid=[r"dummy3:.*"]),
    "numdummies_0": dict(
        script=["load dummy numdummies=0", "link-kinds", "links", "unload dummy", "link-kinds"],
        expect=[r"loaded dummy", r"kind dummy", r"unloaded dummy"],
        forbid=[r"dummy\d: .*"], then_absent=[r"kind dummy"]),
    "numdummies_negative": dict(
        script=["load dummy numdummies=-5", "link-kinds", "links"],
        expect=[r"loaded dummy", r"kind dummy"],
        forbid=[r"dummy\d: .*"]),
    "device_allocation_fails": dict(
        script=["net-fault alloc-netdev 3", "load dummy numdummies=4", "list"] + GONE,
        expect=[r"load: -12 ENOMEM", NOTHING_LIVE],
        forbid=[r"loaded dummy", r"dummy .* live", r"kind dummy", r"dummy\d: .*"]),
    "counter_allocation_fails": dict(
        script=["net-fault alloc-percpu 2", "load dummy numdummies=3"] + GONE,
        expect=[r"load: -12 ENOMEM", NOTHING_LIVE],
        forbid=[r"loaded dummy", r"kind dummy", r"dummy\d: .*"]),
    "random_address_rules": dict(
        script=["random ffffffffffff", "load dummy", "random 000000000000",
                "link-add dummy", "random 5d0102030405", "link-add dummy", "links"],
        expect=[r"dummy0: .* address=fe:ff:ff:ff:ff:ff .* addr_assign=1 .*",
                r"dummy1: .* address=02:00:00:00:00:00 .*",
                r"dummy2: .* address=5e:01:02:03:04:05 .*"]),
    "device_setup": dict(
        script=["load dummy", "links dummy0", "link-drvinfo dummy0"],
        expect=[r"dummy0: .* carrier=on .* broadcast=ff:ff:ff:ff:ff:ff mtu=1500 type=1 hlen=14 "
                r"txqlen=0 flags=0x82 priv_flags=0x110000 features=0x11069 addr_assign=1 "
                r"destructor=free_netdev",
                r"dummy0: driver=dummy version=1.0"]),
    "validate_link_address": dict(
        script=["load dummy numdummies=0",
                "link-add dummy name a0 address 02:00:00:00:00:01:00",
                "link-add dummy name a0 address 01:00:00:00:00:01",
                "link-add dummy name a0 address 00:00:00:00:00:00",
                "link-add dummy name a0 address 02:00:00:00:00:01",
                "links"],
        expect=[r"link-add: -22 EINVAL", r"link-add: -99 EADDRNOTAVAIL",
                r"link-add: -99 EADDRNOTAVAIL", r"created a0",
                r"a0: .* address=02:00:00:00:00:01 .* addr_assign=3 .*"]),
    "transmit_counts_on_the_sending_cpu": dict(
        script=["load dummy", "link-set dummy0 up", "link-send dummy0 1 60 2",
                "link-percpu dummy0", "link-stats dummy0", "net-live"],
        expect=[r"sent 1 frames of 60 bytes \(1 per CPU on cpus 2; 60 bytes in all\), "
                r"refused 0, dropped 0",
                r"dummy0: cpu0 00000000 00000000 00000000 00000000 00000000",
                r"dummy0: cpu1 00000000 00000000 00000000 00000000 00000000",
                r"dummy0: cpu2 01000000 00000000 3c000000 00000000 02000000",
                r"dummy0: cpu3 00000000 00000000 00000000 00000000 00000000",
                r"dummy0: rx_packets=0 tx_packets=1 rx_bytes=0 tx_bytes=60 .*",
                r"live: devices=1 percpu=1 skbs=0 consumed=1 dropped=0"]),
    "statistics_sum_sparse_cpus": dict(
        script=["net-cpus 0,3,6", "load dummy", "link-set dummy0 up",
                "link-send dummy0 5 100 0", "link-send dummy0 7 1000 3,6", "link-stats dummy0"],
        expect=[r"possible=0,3,6 nr_cpu_ids=7",
                r"dummy0: rx_packets=0 tx_packets=19 rx_bytes=0 tx_bytes=14500 "
                r"rx_errors=0 tx_errors=0 rx_dropped=0 tx_dropped=0 .*"]),
    "concurrent_transmit_and_statistics": dict(
        script=["load dummy", "link-set dummy0 up",
                "link-send dummy0 150000 65535 0,1,2,3 check", "link-stats dummy0"],
        expect=[r"sent 600000 frames of 65535 bytes \(150000 per CPU on cpus 0,1,2,3; "
                r"39321000000 bytes in all\), refused 0, dropped 0",
                r"check: reads=[1-9]\d* inconsistent=0 backwards=0",
                r"dummy0: rx_packets=0 tx_packets=600000 rx_bytes=0 tx_bytes=39321000000 .*"]),
    # CPU threads that start together in a fresh process each count on their own chunk: one
    # on another's would leave its own copy empty and the other's sequence short of 2 x frames.
    "each_cpu_counts_on_its_own_chunk_in_fresh_processes": dict(
        script=["load dummy", "link-set dummy0 up", "link-send dummy0 2000 60 all",
                "link-percpu dummy0"],
        repeat=150, at_once=6,
        expect=[r"dummy0: cpu%d d0070000 00000000 c0d40100 00000000 a00f0000" % cpu
                for cpu in range(4)]),
    "count_is_per_cpu": dict(
        script=["load dummy", "link-set dummy0 up", "link-send dummy0 1000 60 all",
                "link-stats dummy0"],
        expect=[r"sent 4000 frames of 60 bytes \(1000 per CPU on cpus 0,1,2,3; 240000 bytes in "
                r"all\), refused 0, dropped 0",
                r"dummy0: rx_packets=0 tx_packets=4000 rx_bytes=0 tx_bytes=240000 .*"]),
    "address_change_while_up": dict(
        script=["load dummy", "link-set dummy0 up", "link-set dummy0 address 02:11:22:33:44:55",
                "link-set dummy0 address 03:11:22:33:44:55",
                "link-set dummy0 address 00:00:00:00:00:00", "links dummy0"],
        expect=[r"link-set: -99 EADDRNOTAVAIL", r"link-set: -99 EADDRNOTAVAIL",
                r"dummy0: .* state=up .* address=02:11:22:33:44:55 .*"],
        forbid=[r"link-set: -16 .*"]),
    "carrier": dict(
        script=["load dummy", "link-set dummy0 up", "link-set dummy0 carrier off",
                "links dummy0", "link-send dummy0 3 60 1", "link-stats dummy0",
                "link-set dummy0 carrier on", "links dummy0"],
        expect=[r"dummy0: .* carrier=off .*",
                r"sent 3 frames of 60 bytes \(.*\), refused 0, dropped 3",
                r"dummy0: .* tx_packets=0 .* tx_dropped=3 .*",
                r"dummy0: .* carrier=on .*"]),
    "unload_removes_user_made_devices": dict(
        script=["load dummy", "link-add dummy name mine0", "link-add dummy", "link-set mine0 up",
                "links", "unload dummy"] + GONE,
        expect=[r"created mine0", r"created dummy1", r"dummy0: .*", r"mine0: .* state=up .*",
                r"dummy1: .*", r"unloaded dummy", NOTHING_LIVE],
        then_absent=[r"kind dummy", r"\w+: index=.*"]),
    # A modhost that never ends (its input stays open, so it waits for the next command) is
    # stopped once it has printed nothing for the case's limit, with what it printed until then.
    "a_host_that_never_ends_is_stopped_at_its_limit": dict(
        script=["load dummy", "links"], input_open=True, stopped=True, limit=15,
        expect=[r"loaded dummy", r"dummy0: .*"]),
    "on_demand_load_by_alias": dict(
        script=["link-add dummy", "list", "links", "link-add nosuch"],
        expect=[r"created dummy1", r"dummy \d+ \d+ live", r"dummy0: .*", r"dummy1: .*",
                r"link-add: -95 EOPNOTSUPP"]),
}


if __name__ == "__main__":
    sys.exit(modhost_script.main(CASES))
