// Symbols the platform services offer to modules: the platform bus, GPIO requests, device
// memory, the backlight class and the driver log for drivers; the CS5535 chip model for the
// stand-in CS5535 modules. The GPL-only ones bind only into modules with a GPL-compatible
// license.

#include "cs5535_hw.h"
#include "host_api.h"
#include "platform_abi.h"

namespace {

const host_export platform_exports[] = {
    {"__platform_driver_register", (void*)__platform_driver_register, true},
    {"platform_driver_unregister", (void*)platform_driver_unregister, true},
    {"devm_gpio_request", (void*)devm_gpio_request, false},
    {"devm_kmalloc", (void*)devm_kmalloc, true},
    {"devm_backlight_device_register", (void*)devm_backlight_device_register, false},
    {"dev_err", (void*)dev_err, false},
    {"cs5535_hw_gpio_set", (void*)cs5535_hw_gpio_set, false},
    {"cs5535_hw_mfgpt_claim", (void*)cs5535_hw_mfgpt_claim, false},
    {"cs5535_hw_mfgpt_release", (void*)cs5535_hw_mfgpt_release, false},
    {"cs5535_hw_mfgpt_write", (void*)cs5535_hw_mfgpt_write, false},
};

host_registration platform_export_registration(platform_exports);

}  // namespace
