// Commands of the platform services: platform devices, backlights, GPIO lines, the CS5535
// chip state, the event trace and the fault switches tests use.

#include <cstdio>
#include <cstring>
#include <string>

#include "command_args.h"
#include "host_api.h"
#include "platform_core.h"

namespace platform {
namespace {

constexpr int einval = -22;
constexpr int enodev = -19;

bool device_exists(const std::string& name) {
    for (const device_summary& d : list_devices())
        if (d.name == name) return true;
    return false;
}

// "platform-add NAME [ID]": creates the device; with no driver of that name registered the
// host asks for the module with alias "platform:NAME". The command fails when no driver binds
// the device: with the probe's error (the bus says why), or with the module request's. The
// device stays all the same, unbound, as a platform bus keeps it, until platform-del removes
// it or a driver of its name is registered.
int cmd_platform_add(int argc, char** argv) {
    long long id = -1;
    if (argc < 2 || argc > 3) return host_wrong_form;
    if (argc == 3 && !number_arg("id", argv[2], -1, 65535, id)) return einval;
    std::string name = id == -1 ? argv[1] : std::string(argv[1]) + "." + std::to_string(id);
    std::string alias;
    int err = add_device(argv[1], int(id), &alias);
    if (err == -17) return host_report(err, "a device %s exists already", name.c_str());
    if (err) return err;
    int requested = alias.empty() ? 0 : host_request_module(alias.c_str());
    for (const device_summary& d : list_devices()) {
        if (d.name != name) continue;
        if (!d.driver.empty()) {
            std::printf("added %s driver=%s\n", name.c_str(), d.driver.c_str());
            return 0;
        }
        if (d.probe_error) return d.probe_error;
        if (requested)
            return host_report(requested,
                               "%s stays without a driver: the request for module alias %s "
                               "failed",
                               name.c_str(), alias.c_str());
    }
    return host_report(enodev,
                       "%s stays without a driver: the module with alias %s registers no driver "
                       "of that name",
                       name.c_str(), alias.c_str());
}

int cmd_platform_del(int argc, char** argv) {
    if (argc != 2) return host_wrong_form;
    int err = remove_device(argv[1]);
    if (err == enodev) return host_report(err, "no device %s", argv[1]);
    if (!err) std::printf("removed %s\n", argv[1]);
    return err;
}

int cmd_platform_devices(int argc, char**) {
    if (argc != 1) return host_wrong_form;
    for (const device_summary& d : list_devices())
        std::printf("device %s driver=%s\n", d.name.c_str(),
                    d.driver.empty() ? "none" : d.driver.c_str());
    return 0;
}

// "devres DEVICE": the device's managed resources, oldest first.
int cmd_devres(int argc, char** argv) {
    if (argc != 2) return host_wrong_form;
    if (!device_exists(argv[1])) return host_report(enodev, "no device %s", argv[1]);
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
    if (argc > 2) return host_wrong_form;
    bool found = false;
    for (const backlight_summary& b : list_backlights())
        if (argc == 1 || b.name == argv[1]) {
            print_backlight(b);
            found = true;
        }
    if (argc == 2 && !found) return host_report(enodev, "no backlight %s", argv[1]);
    return 0;
}

// The brightness is checked against the backlight's own max_brightness here too, so that the
// refusal can name the range; the class checks it again under its lock.
int cmd_backlight_set(int argc, char** argv) {
    if (argc != 3) return host_wrong_form;
    const backlight_summary* found = nullptr;
    std::vector<backlight_summary> all = list_backlights();
    for (const backlight_summary& b : all)
        if (b.name == argv[1]) found = &b;
    if (!found) return host_report(enodev, "no backlight %s", argv[1]);
    long long value;
    if (!number_arg("brightness", argv[2], 0, found->max_brightness, value,
                    "the max_brightness of " + found->name))
        return einval;
    return backlight_set_brightness(argv[1], long(value));
}

int cmd_backlight_blank(int argc, char** argv) {
    if (argc != 3) return host_wrong_form;
    bool on;
    if (!on_off_arg("blanking", argv[2], on)) return einval;
    int err = backlight_set_blank(argv[1], on);
    if (err == enodev) return host_report(err, "no backlight %s", argv[1]);
    return err;
}

// "gpio-claim LINE LABEL": the line held outside the drivers; "gpio-release LINE".
int cmd_gpio_claim(int argc, char** argv) {
    long long line;
    if (argc != 3) return host_wrong_form;
    if (!number_arg("line", argv[1], 0, gpio_lines - 1, line)) return einval;
    // cs5535 prints the label as it is.
    if (!host_is_printable(argv[2]))
        return host_report(einval, "label '%s' refused: a label holds only printable ASCII",
                           argv[2]);
    int err = gpio_claim_external(unsigned(line), argv[2]);
    if (err == -16)
        for (const gpio_summary& g : gpio_requested())
            if (g.line == line)
                return host_report(err, "line %u is held already, by \"%s\"", g.line,
                                   g.label.c_str());
    return err;
}

int cmd_gpio_release(int argc, char** argv) {
    long long line;
    if (argc != 2) return host_wrong_form;
    if (!number_arg("line", argv[1], 0, gpio_lines - 1, line)) return einval;
    int err = gpio_release_external(unsigned(line));
    if (err == -16) return host_report(err, "line %lld is not held", line);
    return err;
}

// "mfgpt-reserve TIMER on|off": the timer used by the firmware, so that allocating it fails.
int cmd_mfgpt_reserve(int argc, char** argv) {
    long long timer;
    bool on;
    if (argc != 3) return host_wrong_form;
    if (!number_arg("timer", argv[1], 0, mfgpt_timer_count - 1, timer) ||
        !on_off_arg("reservation", argv[2], on))
        return einval;
    return mfgpt_reserve(int(timer), on);
}

// "cs5535": GPIO lines held and set per register, every timer's registers, the chip faults.
int cmd_cs5535(int argc, char**) {
    if (argc != 1) return host_wrong_form;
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
    if (argc != 1) return host_wrong_form;
    for (const std::string& line : take_trace()) std::printf("trace: %s\n", line.c_str());
    std::printf("trace end\n");
    return 0;
}

// "platform-fault kmalloc|gpio-request|backlight-register ERR": the next call fails with
// ERR, a negative error number (device memory gives null whatever the number).
int cmd_platform_fault(int argc, char** argv) {
    if (argc != 3) return host_wrong_form;
    fault_point point;
    if (!std::strcmp(argv[1], "kmalloc"))
        point = fault_point::kmalloc;
    else if (!std::strcmp(argv[1], "gpio-request"))
        point = fault_point::gpio_request;
    else if (!std::strcmp(argv[1], "backlight-register"))
        point = fault_point::backlight_register;
    else
        return host_report(host_wrong_form, "no fault point %s", argv[1]);
    long long err;
    if (!number_arg("error number", argv[2], -4095, -1, err)) return einval;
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
