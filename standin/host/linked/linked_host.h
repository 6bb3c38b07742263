#pragma once
// The module host's generic routines for a program that links a driver's object straight in,
// next to the host's services, instead of loading its module file (link_driver_object: driver
// unit tests and benchmarks). The driver's imports then resolve at link time to the same
// services a loaded module binds to; only the few generic routines of the host core, and
// on-demand loading, are stood in for here.

#include <cstdint>
#include <string>
#include <vector>

namespace linked_host {

// get_random_bytes fills with `byte` while a pattern is set, else with real random bytes.
void set_random_pattern(int byte);  // -1: real random bytes
// Aliases asked for with host_request_module, in order.
const std::vector<std::string>& requested_modules();
// The next host_request_module calls this (standing in for loading the module); returns
// what the load returned.
void on_request_module(int (*load)(const char* alias));
// Number of _cond_resched calls so far, and whether each found the routing-netlink lock held.
unsigned cond_resched_calls();
bool cond_resched_always_locked();

}  // namespace linked_host
