// The backlight class: registered backlights by name, their brightness and blanking state,
// and the calls into their drivers' operations.

#include <cstring>
#include <list>
#include <memory>

#include "platform_core.h"

namespace platform {
namespace {

// bd.dev.object_name points into `name`, so the object must stay put; the list keeps it behind a
// unique_ptr for that reason.
struct host_backlight {
    backlight_device bd{};
    std::string name;
};

std::list<std::unique_ptr<host_backlight>>& backlights() {
    // The list is a function-local static, so it exists before the first registration whatever
    // order static objects start in.
    static std::list<std::unique_ptr<host_backlight>> b;
    return b;
}

// This is a linear search on the exact name. Registration refuses duplicates with -17, so at most
// one entry matches.
host_backlight* find(const std::string& name) {
    for (auto& b : backlights())
        if (b->name == name) return b.get();
    return nullptr;
}

void unregister(host_backlight* b) {
    b->bd.ops = nullptr;
    // This destroys the host_backlight. After it runs, the backlight_device pointer that
    // registration gave the driver no longer refers to a live object.
    backlights().remove_if([b](const std::unique_ptr<host_backlight>& p) { return p.get() == b; });
}

// The driver's getter is used when there is one, else the stored brightness; for example, with no
// getter and a brightness set to 5, the result is 5.
int actual_brightness(backlight_device* bd) {
    if (bd->ops && bd->ops->get_brightness) return bd->ops->get_brightness(bd);
    return bd->props.brightness;
}

// The caller holds platform_lock, which also stands for the backlight's update lock.
int update(host_backlight* b) {
    char line[128];
    std::snprintf(line, sizeof line, "backlight-update %s brightness=%d state=0x%x",
                  b->name.c_str(), b->bd.props.brightness, b->bd.props.state);
    trace(line);
    // With no ops or no update_status, the new properties stay stored and 0 is returned.
    if (!b->bd.ops || !b->bd.ops->update_status) return 0;
    return b->bd.ops->update_status(&b->bd);
}

}  // namespace

const char* backlight_type_name(uint32_t type) {
    switch (type) {
        case backlight_raw:
            return "raw";
        case backlight_platform:
            return "platform";
        case backlight_firmware:
            return "firmware";
        default:
            return "unknown";
    }
}

std::vector<backlight_summary> list_backlights() {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    std::vector<backlight_summary> out;
    for (auto& b : backlights()) {
        const backlight_properties& p = b->bd.props;
        out.push_back({b->name, p.brightness, actual_brightness(&b->bd), p.max_brightness, p.power,
                       p.type, p.state});
    }
    return out;
}

int backlight_set_brightness(const std::string& name, long value) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    host_backlight* b = find(name);
    if (!b) return -19;
    // The range is [0, max_brightness] inclusive: with a maximum of 255, 255 is taken and 256
    // gives -22, and the stored brightness is left unchanged.
    if (value < 0 || value > b->bd.props.max_brightness) return -22;
    b->bd.props.brightness = int32_t(value);
    // The brightness is already stored, so a failing update_status leaves the new value in place
    // while its error is returned.
    return update(b);
}

int backlight_set_blank(const std::string& name, bool blank) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    host_backlight* b = find(name);
    if (!b) return -19;
    // Only the fb_blank bit changes; every other state bit is kept.
    if (blank)
        b->bd.props.state |= backlight_state_fb_blank;
    else
        b->bd.props.state &= ~backlight_state_fb_blank;
    return update(b);
}

}  // namespace platform

using namespace platform;

extern "C" host_abi backlight_device* devm_backlight_device_register(
    device* dev, const char* name, device* parent, void* devdata, const backlight_ops* ops,
    const backlight_properties* props) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    std::string text = name ? name : "";
    // The checks run in a fixed order: an armed fault first, then an empty name (a null name
    // counts as empty) with -22, then a duplicate with -17.
    int err = take_fault(fault_point::backlight_register);
    if (!err && text.empty()) err = -22;
    if (!err && find(text)) err = -17;
    trace("backlight-register " + text + " = " + std::to_string(err));
    // The negative error number is returned cast to a pointer, so for example -17 comes back as
    // the pointer value -17.
    if (err) return reinterpret_cast<backlight_device*>(intptr_t(err));
    auto b = std::make_unique<host_backlight>();
    b->name = text;
    if (props) b->bd.props = *props;
    b->bd.ops = ops;
    b->bd.dev.object_name = b->name.c_str();
    b->bd.dev.parent = parent;
    b->bd.dev.driver_data = devdata;
    host_backlight* added = b.get();
    backlights().push_back(std::move(b));
    // The backlight is unregistered when dev's managed resources are released, so it lives only as
    // long as that.
    devres_add(dev, "backlight " + text, [added] { unregister(added); });
    return &added->bd;
}
