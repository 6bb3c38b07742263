// GPIO line requests: one holder per line, device-managed for drivers.

#include <cstdio>
#include <map>

#include "platform_core.h"

namespace platform {
namespace {

// The map is one table of line to holder label, shared by external claims and driver requests.
std::map<unsigned, std::string>& holders() {
    static std::map<unsigned, std::string> h;
    return h;
}

int claim(unsigned line, const std::string& label) {
    if (line >= gpio_lines) return -22;
    // emplace never replaces an existing holder, so a second claim gets -16 and the first label is
    // kept.
    if (!holders().emplace(line, label).second) return -16;
    return 0;
}

}  // namespace

int gpio_claim_external(unsigned line, const std::string& label) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    return claim(line, label);
}

int gpio_release_external(unsigned line) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    if (line >= gpio_lines) return -22;
    // A line nobody holds gives -16. Because the map is shared, this also frees a line a driver
    // requested.
    return holders().erase(line) ? 0 : -16;
}

std::vector<gpio_summary> gpio_requested() {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    std::vector<gpio_summary> out;
    for (auto& [line, label] : holders()) out.push_back({line, label});
    return out;
}

}  // namespace platform

using namespace platform;

extern "C" host_abi int devm_gpio_request(device* dev, unsigned gpio, const char* label) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    std::string text = label ? label : "";
    // The armed fault is taken before the claim, so an injected error leaves the line free.
    int err = take_fault(fault_point::gpio_request);
    if (!err) err = claim(gpio, text);
    trace("gpio-request " + std::string(device_name(dev)) + " " + std::to_string(gpio) + " \"" +
          text + "\" = " + std::to_string(err));
    if (err) return err;
    // The release erases the entry by line number alone, when dev's managed resources are
    // released.
    devres_add(dev, "gpio " + std::to_string(gpio), [gpio] { holders().erase(gpio); });
    return 0;
}
