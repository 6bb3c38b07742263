// Commands of the platform services: platform devices, backlights, GPIO lines, the CS5535
// chip state, the event trace and the fault switches tests use.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_api.h"
#include "platform_core.h"

namespace platform {
namespace {

constexpr int einval = -22;

bool parse_long(const char* text, long& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 0);
    if (errno || *end) return false;
    out = v;
    return true;
}

// "platform-add NAME [ID]": creates the device; with no driver of that name registered the
// host asks for the module with alias "platform:NAME".
int cmd_platform_add(int argc, char** argv) {
    long id = -1;
    if (argc < 2 || argc > 3 || (argc == 3 && (!parse_long(argv[2], id) || id < -1 || id > 65535)))
        return einval;
    std::string alias;
    int err = add_device(argv[1], int(id), &alias);
    if (err) return err;
    if (!alias.empty()) {
        int loaded = host_request_module(alias.c_str());
        if (loaded)
            std::printf("no module for %s: %d %s\n", alias.c_str(), loaded,
                        host_errno_name(loaded));
    }
    std::string name = id == -1 ? argv[1] : std::string(argv[1]) + "." + std::to_string(id);
    for (const device_summary& d : list_devices())
        if (d.name == name)
            std::printf("added %s driver=%s\n", name.c_str(),
                        d.driver.empty() ? "none" : d.driver.c_str());
    return 0;
}

int cmd_platform_del(int argc, char** argv) {
    if (argc != 2) return einval;
    int err = remove_device(argv[1]);
    if (!err) std::printf("removed %s\n", argv[1]);
    return err;
}

int cmd_platform_devices(int argc, char**) {
    if (argc != 1) return einval;
    for (const device_summary& d : list_devices())
        std::printf("device %s driver=%s\n", d.name.c_str(),
                    d.driver.empty() ? "none" : d.driver.c_str());
    return 0;
}

// "devres DEVICE": the device's managed resources, oldest first.
int cmd_devres(int argc, char** argv) {
    if (argc != 2) return einval;
    bool found = false;
    for (const device_summary& d : list_devices()) found |= d.name == argv[1];
    if (!found) return -19;
    std::printf("devres %s:", argv[1]);
    for (const std::string& r : devres_list(argv[1])) std::printf(" [%s]", r.c_str());
    std::printf("\n");
    return 0;
}

void print_backlight(const backlight_summary& b) {
    std::printf(
        "backlight %s brightness=%d actual_brightness=%d max_brightness=%d type=%s "
        "bl_power=%d state=0x%x\n",
        b.name.c_str(), b.brightness, b.actual_brightness, b.max_brightness,
        backlight_type_name(b.type), b.power, b.state);
}

// "backlights [NAME]".
int cmd_backlights(int argc, char** argv) {
    if (argc > 2) return einval;
    bool found = false;
    for (const backlight_summary& b : list_backlights())
        if (argc == 1 || b.name == argv[1]) {
            print_backlight(b);
            found = true;
        }
    return argc == 2 && !found ? -19 : 0;
}

int cmd_backlight_set(int argc, char** argv) {
    long value;
    if (argc != 3 || !parse_long(argv[2], value)) return einval;
    return backlight_set_brightness(argv[1], value);
}

int cmd_backlight_blank(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[2], "on") && std::strcmp(argv[2], "off"))) return einval;
    return backlight_set_blank(argv[1], std::strcmp(argv[2], "on") == 0);
}

// "gpio-claim LINE LABEL": the line held outside the drivers; "gpio-release LINE".
int cmd_gpio_claim(int argc, char** argv) {
    long line;
    if (argc != 3 || !parse_long(argv[1], line) || line < 0) return einval;
    return gpio_claim_external(unsigned(line), argv[2]);
}

int cmd_gpio_release(int argc, char** argv) {
    long line;
    if (argc != 2 || !parse_long(argv[1], line) || line < 0) return einval;
    return gpio_release_external(unsigned(line));
}

// "mfgpt-reserve TIMER on|off": the timer used by the firmware, so that allocating it fails.
int cmd_mfgpt_reserve(int argc, char** argv) {
    long timer;
    if (argc != 3 || !parse_long(argv[1], timer) ||
        (std::strcmp(argv[2], "on") && std::strcmp(argv[2], "off")))
        return einval;
    return mfgpt_reserve(int(timer), std::strcmp(argv[2], "on") == 0);
}

// "cs5535": GPIO lines held and set per register, every timer's registers, the chip faults.
int cmd_cs5535(int argc, char**) {
    if (argc != 1) return einval;
    for (const gpio_summary& g : gpio_requested())
        std::printf("gpio %u requested \"%s\"\n", g.line, g.label.c_str());
    for (auto& [reg, lines] : gpio_registers()) {
        std::printf("gpio reg 0x%02x lines", reg);
        for (unsigned line = 0; line < gpio_lines; ++line)
            if (lines & (1u << line)) std::printf(" %u", line);
        std::printf("\n");
    }
    for (int t = 0; t < mfgpt_timer_count; ++t) {
        mfgpt_summary m = mfgpt_state(t);
        std::printf("mfgpt %d %s%s domain=%d reg0=0x%04x reg2=0x%04x reg4=0x%04x reg6=0x%04x\n", t,
                    m.held ? "held" : "free", m.reserved ? " reserved" : "", m.domain, m.regs[0],
                    m.regs[1], m.regs[2], m.regs[3]);
    }
    std::vector<std::string> faults = chip_faults();
    std::printf("chip faults=%zu\n", faults.size());
    for (const std::string& f : faults) std::printf("chip fault: %s\n", f.c_str());
    return 0;
}

// "platform-trace": the events since the last one, one "trace: " line each, then "trace end";
// forgets them.
int cmd_platform_trace(int argc, char**) {
    if (argc != 1) return einval;
    for (const std::string& line : take_trace()) std::printf("trace: %s\n", line.c_str());
    std::printf("trace end\n");
    return 0;
}

// "platform-fault kmalloc|gpio-request|backlight-register ERR": the next call fails with
// ERR, a negative error number (device memory gives null whatever the number).
int cmd_platform_fault(int argc, char** argv) {
    long err;
    if (argc != 3 || !parse_long(argv[2], err) || err >= 0 || err < -4095) return einval;
    fault_point point;
    if (!std::strcmp(argv[1], "kmalloc"))
        point = fault_point::kmalloc;
    else if (!std::strcmp(argv[1], "gpio-request"))
        point = fault_point::gpio_request;
    else if (!std::strcmp(argv[1], "backlight-register"))
        point = fault_point::backlight_register;
    else
        return einval;
    set_fault(point, int(err));
    return 0;
}

const host_command platform_commands[] = {
    {"platform-add", "platform-add NAME [ID]", cmd_platform_add},
    {"platform-del", "platform-del DEVICE", cmd_platform_del},
    {"platform-devices", "platform-devices", cmd_platform_devices},
    {"devres", "devres DEVICE", cmd_devres},
    {"backlights", "backlights [NAME]", cmd_backlights},
    {"backlight-set", "backlight-set NAME BRIGHTNESS", cmd_backlight_set},
    {"backlight-blank", "backlight-blank NAME on|off", cmd_backlight_blank},
    {"gpio-claim", "gpio-claim LINE LABEL", cmd_gpio_claim},
    {"gpio-release", "gpio-release LINE", cmd_gpio_release},
    {"mfgpt-reserve", "mfgpt-reserve TIMER on|off", cmd_mfgpt_reserve},
    {"cs5535", "cs5535", cmd_cs5535},
    {"platform-trace", "platform-trace", cmd_platform_trace},
    {"platform-fault", "platform-fault kmalloc|gpio-request|backlight-register ERR",
     cmd_platform_fault},
};

host_registration platform_command_registration(platform_commands);

}  // namespace
}  // namespace platform
