/*
 * Stands in for the host core when a driver object is linked straight into the program. Export and
 * command registration do nothing, since the imports resolve at link time. Module requests are
 * recorded and passed to a loader the test supplies. Random bytes can be forced to a fixed
 * pattern, and `_cond_resched` counts its calls and notes whether the routing-netlink lock was
 * held. The state lives in file-local variables that the `linked_host` accessors read.
 */
#include "linked_host.h"

#include <sys/random.h>

#include <cstring>

#include "host_api.h"
#include "module/layout.h"
#include "netdev_abi.h"
#include "netdev_core.h"
#include "percpu.h"

// The per-CPU variable `this_cpu_off` has no storage of its own in the program: its address
// is its offset in the per-CPU space.
asm(".globl this_cpu_off\n.set this_cpu_off, 0x40");
// Keeps the symbol's value and the per-CPU layout's constant in step; changing one without the
// other fails the build.
static_assert(net::percpu_this_cpu_off == 0x40);

namespace linked_host {
namespace {

int random_pattern = -1;
std::vector<std::string> requests;
int (*request_load)(const char*) = nullptr;
unsigned resched_calls = 0;
// Starts true and is only ever cleared, so a single call made without the lock leaves it false.
bool resched_locked = true;

}  // namespace

void set_random_pattern(int byte) { random_pattern = byte; }
const std::vector<std::string>& requested_modules() { return requests; }
void on_request_module(int (*load)(const char*)) { request_load = load; }
unsigned cond_resched_calls() { return resched_calls; }
bool cond_resched_always_locked() { return resched_locked; }

}  // namespace linked_host

void host_register_exports(const host_export*, size_t) {}
void host_register_commands(const host_command*, size_t) {}

int host_request_module(const char* alias) {
    linked_host::requests.push_back(alias);
    // The alias is recorded even when no loader is set; the call then returns -2.
    return linked_host::request_load ? linked_host::request_load(alias) : -2;
}

const char* host_errno_name(int) { return "E?"; }

extern "C" {

host_abi void get_random_bytes(void* buffer, int count) {
    if (count <= 0) return;
    if (linked_host::random_pattern >= 0) {
        // memset uses only the low byte of the pattern.
        std::memset(buffer, linked_host::random_pattern, size_t(count));
        return;
    }
    uint8_t* p = static_cast<uint8_t*>(buffer);
    size_t left = size_t(count);
    while (left) {
        ssize_t n = getrandom(p, left, 0);
        // getrandom may fill fewer bytes than asked; the loop retries on failure and advances on
        // partial reads until all `count` bytes are written.
        if (n <= 0) continue;
        p += n;
        left -= size_t(n);
    }
}

host_abi size_t strlcpy(char* destination, const char* source, size_t size) {
    size_t length = std::strlen(source);
    if (size) {
        // Example: size 4 and source "hello" copy "hel" plus the terminator, and the call returns
        // 5.
        size_t n = length < size - 1 ? length : size - 1;
        std::memcpy(destination, source, n);
        destination[n] = 0;
    }
    return length;
}

host_abi int _cond_resched(void) {
    linked_host::resched_calls++;
    if (!net::rtnl_is_held()) linked_host::resched_locked = false;
    return 0;
}

host_abi unsigned long find_next_bit(const unsigned long* bitmap, unsigned long size,
                                     unsigned long start) {
    for (unsigned long bit = start; bit < size; bit++)
        if (bitmap[bit / 32] & (1ul << (bit % 32))) return bit;
    return size;
}

host_abi int linked_param_set_int(const char*, const param_record*) { return -22; }
host_abi int linked_param_get_int(char*, const param_record*) { return -22; }
extern const param_operations param_ops_int;
// Both operations return -22, so setting or reading an int parameter through them always fails.
const param_operations param_ops_int = {0, linked_param_set_int, linked_param_get_int, nullptr};

}  // extern "C"
