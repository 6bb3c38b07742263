// The platform bus, device-managed resources, device memory, the driver log, the event trace
// and the fault switches.

#include "platform_core.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>

#include "host_api.h"

namespace platform {
namespace {

// One managed resource. `what` is the label that the trace and devres_list show, and `release`
// undoes the resource.
struct devres_entry {
    std::string what;
    std::function<void()> release;
};

// pdev.name and pdev.dev.object_name point into `name` and `dev_name`. Devices are therefore held
// by unique_ptr and never copied, so those pointers stay valid until the device is erased.
struct host_device {
    std::string name;      // the name drivers bind by
    std::string dev_name;  // the generic device's name
    platform_device pdev{};
    int probe_error = 0;  // of the last probe, 0 when it bound the device or none ran
};

// All host platform state. It is reached only through st() and changed only under platform_lock.
// devres is keyed by the address of the generic device.
struct state {
    std::vector<std::string> events;
    std::map<fault_point, int> faults;
    std::map<const device*, std::vector<devres_entry>> devres;
    std::list<std::unique_ptr<host_device>> devices;
    std::vector<platform_driver*> drivers;
};

// A function-local static is built on first use, so it does not depend on the order in which
// files' statics are initialised.
state& st() {
    static state s;
    return s;
}

// Stands for the platform bus in the drivers' records.
const char platform_bus_type[] = "platform";

// Steps back from the embedded driver record to its platform_driver by the member offset. This
// holds only when dev->driver points into a platform_driver, as bind arranges.
platform_driver* driver_of(const device* dev) {
    if (!dev->driver) return nullptr;
    return reinterpret_cast<platform_driver*>(reinterpret_cast<uintptr_t>(dev->driver) -
                                              offsetof(platform_driver, driver));
}

// The same step for the device: the generic device must be the `dev` member of a platform_device,
// as every device made by add_device is.
platform_device* platform_device_of(device* dev) {
    return reinterpret_cast<platform_device*>(reinterpret_cast<uintptr_t>(dev) -
                                              offsetof(platform_device, dev));
}

// The host's wrappers that the bus calls through the driver record.
host_abi int platform_drv_probe(device* dev) {
    platform_driver* drv = driver_of(dev);
    // A driver without a probe callback binds at once with 0.
    return drv->probe ? drv->probe(platform_device_of(dev)) : 0;
}

host_abi int platform_drv_remove(device* dev) {
    platform_driver* drv = driver_of(dev);
    // unbind ignores this result, so a failing remove still leaves the device unbound.
    return drv->remove ? drv->remove(platform_device_of(dev)) : 0;
}

// A failed probe is said here, whichever command led to it (the device's add, or a driver's
// registration by the load of its module); the device stays, without a driver.
void bind(host_device& d, platform_driver* drv) {
    device* dev = &d.pdev.dev;
    // Set before probing because platform_drv_probe finds the driver through dev->driver.
    dev->driver = &drv->driver;
    int err = drv->driver.probe(dev);
    trace("probe " + d.dev_name + " = " + std::to_string(err));
    // Kept for list_devices whatever the outcome; a later successful bind writes 0.
    d.probe_error = err;
    if (err == 0) return;
    // Resources the failed probe took are released newest first. Clearing dev->driver lets a later
    // registration of this driver name try again, since registration binds only devices without a
    // driver.
    devres_release_all(dev);
    dev->driver = nullptr;
    dev->driver_data = nullptr;
    host_report(err,
                "driver %s did not bind %s: its probe failed with %d %s; %s stays without a "
                "driver",
                drv->driver.name, d.dev_name.c_str(), err, host_errno_name(err),
                d.dev_name.c_str());
}

void unbind(host_device& d) {
    device* dev = &d.pdev.dev;
    // Does nothing for a device without a driver, such as one whose probe failed.
    if (!dev->driver) return;
    trace("remove " + d.dev_name);
    // remove runs before the managed resources go, so the driver can still use them during remove.
    dev->driver->remove(dev);
    devres_release_all(dev);
    dev->driver = nullptr;
    dev->driver_data = nullptr;
}

platform_driver* driver_named(const std::string& name) {
    // Names are unique, since registration refuses a duplicate with -17.
    for (platform_driver* drv : st().drivers)
        if (name == drv->driver.name) return drv;
    return nullptr;
}

}  // namespace

std::recursive_mutex& platform_lock() {
    // Recursive because locked services call each other. add_device holds the lock while bind runs
    // the probe, whose devm_kmalloc and trace lock it again.
    static std::recursive_mutex m;
    return m;
}

void trace(const std::string& line) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    // Lines accumulate without limit until take_trace.
    st().events.push_back(line);
}

std::vector<std::string> take_trace() {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    std::vector<std::string> out;
    // The swap empties the trace, so each event is returned by only one take_trace call.
    out.swap(st().events);
    return out;
}

void set_fault(fault_point point, int err) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    // Setting a point again before it is taken replaces the armed error.
    st().faults[point] = err;
}

int take_fault(fault_point point) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    auto it = st().faults.find(point);
    if (it == st().faults.end()) return 0;
    int err = it->second;
    // One-shot: the entry is erased on reading, so only the next call of that service fails.
    st().faults.erase(it);
    return err;
}

void devres_add(device* dev, const std::string& what, std::function<void()> release) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    // Creates the device's list on first use, for any device pointer.
    st().devres[dev].push_back({what, std::move(release)});
}

void devres_release_all(device* dev) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    // Entries are moved out and the map entry erased before any release runs. A callback that adds
    // or releases resources through the recursive lock then works on a fresh list. With entries A
    // then B, B is released first.
    auto it = st().devres.find(dev);
    if (it == st().devres.end()) return;
    std::vector<devres_entry> entries;
    entries.swap(it->second);
    st().devres.erase(it);
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        trace("release " + std::string(device_name(dev)) + " " + e->what);
        e->release();
    }
}

std::vector<std::string> devres_list(const std::string& dev_name) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    std::vector<std::string> out;
    // Matches by dev_name, so resources of a device not in the device list never appear.
    for (auto& d : st().devices) {
        if (d->dev_name != dev_name) continue;
        auto it = st().devres.find(&d->pdev.dev);
        if (it != st().devres.end())
            for (const devres_entry& e : it->second) out.push_back(e.what);
    }
    return out;
}

int add_device(const std::string& name, int id, std::string* wanted_alias) {
    // The bind below runs with the lock held, so the driver's probe is serialised with everything
    // else here.
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    if (name.empty() || !host_is_printable(name))
        return host_report(-22,
                           "device name '%s' refused: a device name is not empty and holds only "
                           "printable ASCII",
                           name.c_str());
    // For example, name "foo" with id -1 gives "foo", and id 2 gives "foo.2". Adding either again
    // returns -17 without a message.
    std::string dev_name = id == -1 ? name : name + "." + std::to_string(id);
    for (auto& d : st().devices)
        if (d->dev_name == dev_name) return -17;
    auto d = std::make_unique<host_device>();
    d->name = name;
    d->dev_name = dev_name;
    d->pdev.name = d->name.c_str();
    d->pdev.id = id;
    d->pdev.dev.object_name = d->dev_name.c_str();
    // The reference is taken before the move, since `d` is empty afterwards.
    host_device& added = *d;
    st().devices.push_back(std::move(d));
    trace("device-add " + dev_name);
    // Matching uses `name`, not dev_name, so "foo.1" and "foo.2" both bind to driver "foo". A
    // failed probe still returns 0, and the alias is written only when no driver matched.
    if (platform_driver* drv = driver_named(name))
        bind(added, drv);
    else if (wanted_alias)
        *wanted_alias = "platform:" + name;
    return 0;
}

int remove_device(const std::string& dev_name) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    for (auto it = st().devices.begin(); it != st().devices.end(); ++it) {
        if ((*it)->dev_name != dev_name) continue;
        unbind(**it);
        // After unbind this catches resources added for a device that had no driver. Erasing then
        // destroys the host_device and the pointers into it.
        devres_release_all(&(*it)->pdev.dev);
        st().devices.erase(it);
        trace("device-del " + dev_name);
        return 0;
    }
    // No device with that dev_name.
    return -19;
}

std::vector<device_summary> list_devices() {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    std::vector<device_summary> out;
    // Names are copied, so the summaries outlive later removals.
    for (auto& d : st().devices)
        out.push_back({d->dev_name, d->pdev.dev.driver ? d->pdev.dev.driver->name : "",
                       d->probe_error});
    return out;
}

}  // namespace platform

using namespace platform;

extern "C" {

host_abi int __platform_driver_register(platform_driver* drv, module_record* owner) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    // Refused with -22 and no trace line.
    if (!drv || !drv->driver.name) return -22;
    std::string name = drv->driver.name;
    // The duplicate is refused before any field of drv is written, so that record keeps its own
    // callbacks.
    if (driver_named(name)) {
        trace("driver-register " + name + " = -17");
        return -17;
    }
    drv->driver.owner = owner;
    drv->driver.bus = platform_bus_type;
    // The generic slots get wrappers that turn the device into its platform_device. The driver's
    // own probe and remove stay in drv.
    drv->driver.probe = platform_drv_probe;
    drv->driver.remove = platform_drv_remove;
    st().drivers.push_back(drv);
    trace("driver-register " + name + " = 0");
    for (auto& d : st().devices)
        if (!d->pdev.dev.driver && d->name == name) bind(*d, drv);
    return 0;
}

host_abi void platform_driver_unregister(platform_driver* drv) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    auto it = std::find(st().drivers.begin(), st().drivers.end(), drv);
    // An unknown driver is only reported, with error 0, and nothing changes.
    if (it == st().drivers.end()) {
        host_report(0, "platform driver %s is not registered",
                    drv && drv->driver.name ? drv->driver.name : "(null)");
        return;
    }
    // Bound devices are removed before the driver leaves the list.
    for (auto& d : st().devices)
        if (d->pdev.dev.driver == &drv->driver) unbind(*d);
    st().drivers.erase(it);
    // The name is still readable after the erase, because the list held only the caller's pointer
    // and never freed it.
    trace("driver-unregister " + std::string(drv->driver.name));
}

host_abi void* devm_kmalloc(device* dev, size_t size, uint32_t flags) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    char what[64];
    std::snprintf(what, sizeof what, "memory %zu", size);
    char call[96];
    std::snprintf(call, sizeof call, "devm_kmalloc %s %zu 0x%x", device_name(dev), size, flags);
    // An armed fault fails the call before anything is allocated, and the trace shows "= null" as
    // for a real failure.
    if (take_fault(fault_point::kmalloc)) {
        trace(std::string(call) + " = null");
        return nullptr;
    }
    // A request for 0 bytes gets a 1-byte block, so a later free has a real block; the memset then
    // writes nothing.
    void* block = std::malloc(size ? size : 1);
    if (!block) {
        trace(std::string(call) + " = null");
        return nullptr;
    }
    // Blocks asked for without zeroing carry a pattern, so a driver that relies on zeroes it
    // did not ask for shows.
    std::memset(block, (flags & gfp_zero) ? 0 : 0x6b, size);
    trace(std::string(call) + " = ok");
    // Registered last, so this block is freed before resources the device took earlier.
    devres_add(dev, what, [block] { std::free(block); });
    return block;
}

void dev_err(const device* dev, const char* format, ...) {
    char message[512];
    va_list args;
    va_start(args, format);
    // Messages longer than 511 bytes are cut.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    size_t n = std::strlen(message);
    while (n && message[n - 1] == '\n') message[--n] = 0;
    std::string line =
        std::string(dev->driver ? dev->driver->name : "") + " " + device_name(dev) + ": " + message;
    trace("dev_err " + line);
    std::printf("%s\n", line.c_str());
    // Flushed at once so the line is not left in the stdout buffer.
    std::fflush(stdout);
}

}  // extern "C"
