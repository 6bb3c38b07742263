#pragma once
// Host side of the platform services: the platform bus (devices, drivers, binding by name),
// device-managed resources, the GPIO line registry, the backlight class, the CS5535 chip model,
// the event trace and the fault switches that tests use. Everything here runs under one
// recursive lock (platform_lock), so probe, remove, the release of device-managed resources
// and every backlight update are serialised against each other.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform_abi.h"

namespace platform {

std::recursive_mutex& platform_lock();

// Ordered record of what drivers asked of the host and of the chip, one line per event.
void trace(const std::string& line);
std::vector<std::string> take_trace();

// Fault switches: the next call of the named service fails with `err` (a negative number).
enum class fault_point { kmalloc, gpio_request, backlight_register };
void set_fault(fault_point point, int err);
// The armed error of `point`, cleared on reading; 0 when none is armed.
int take_fault(fault_point point);

// Device-managed resources of one device, released newest first.
void devres_add(device* dev, const std::string& what, std::function<void()> release);
void devres_release_all(device* dev);
// The managed resources of the platform device called `device_name`, oldest first.
std::vector<std::string> devres_list(const std::string& device_name);

// Platform devices. add: -17 when a device of that name exists; -22, said, for a name that is
// empty or holds a byte other than printable ASCII (commands print device names as they are).
// The device is bound at once when a registered driver carries its name; otherwise
// `*wanted_alias` receives the alias the host announces ("platform:<name>") so that the caller
// can ask for a module outside the lock. A probe that fails is said, and the device stays
// unbound.
int add_device(const std::string& name, int id, std::string* wanted_alias);
int remove_device(const std::string& device_name);

struct device_summary {
    std::string name;
    std::string driver;  // empty while unbound
    int probe_error;     // of the last probe, 0 when it bound the device or none ran
};
std::vector<device_summary> list_devices();

// GPIO lines of the chip that devm_gpio_request can hand out.
constexpr unsigned gpio_lines = 32;
// Claims or frees a line for an owner outside the drivers (as firmware or another user
// would hold it). 0, -22 for a line outside the chip, -16 when taken / not held that way.
int gpio_claim_external(unsigned line, const std::string& label);
int gpio_release_external(unsigned line);
struct gpio_summary {
    unsigned line;
    std::string label;
};
std::vector<gpio_summary> gpio_requested();

// Backlight class.
struct backlight_summary {
    std::string name;
    int brightness, actual_brightness, max_brightness, power;
    uint32_t type, state;
};
std::vector<backlight_summary> list_backlights();
// -19 when no such backlight; -22 when `value` exceeds the maximum brightness (the driver is
// not called); else the update_status result.
int backlight_set_brightness(const std::string& name, long value);
// Sets or clears the blank bit of the state word and calls update_status.
int backlight_set_blank(const std::string& name, bool blank);
const char* backlight_type_name(uint32_t type);

// CS5535 chip model.
constexpr int mfgpt_timer_count = 8;
struct mfgpt_summary {
    bool held, reserved;
    int domain;
    uint16_t regs[4];  // byte offsets 0, 2, 4, 6
};
mfgpt_summary mfgpt_state(int timer);
// Marks a timer as used by the firmware, so that allocating it fails. -22 for no such timer.
int mfgpt_reserve(int timer, bool reserved);
// Lines set in the GPIO register at `reg`, as a bit mask; the offsets ever written.
std::vector<std::pair<unsigned, uint32_t>> gpio_registers();
// Accesses the model refused: writes to a timer nobody holds, bad offsets, double releases.
std::vector<std::string> chip_faults();

}  // namespace platform
