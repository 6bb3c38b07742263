// The OT200 backlight driver linked straight against the host's platform services (through
// link_driver_object, as the dummy driver is): its module record's init binds a device, the
// backlight class drives the timer, and remove and exit give back what the probe took.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cs5535.h"
#include "cs5535_hw.h"
#include "module/layout.h"
#include "platform_core.h"

extern "C" {

extern module_record __this_module;

// The two CS5535 modules that lumidim depends on, stood in for by direct calls into the host's
// chip model (a loaded lumidim binds to the stand-in modules' exports instead).
struct cs5535_mfgpt_timer {
    int nr;
};

host_abi void cs5535_gpio_set(unsigned line, unsigned reg) { cs5535_hw_gpio_set(line, reg); }

host_abi cs5535_mfgpt_timer* cs5535_mfgpt_alloc_timer(int timer, int domain) {
    static cs5535_mfgpt_timer timers[cs5535_mfgpt_timers];
    if (cs5535_hw_mfgpt_claim(timer, domain) != 0) return nullptr;
    timers[timer].nr = timer;
    return &timers[timer];
}

host_abi void cs5535_mfgpt_write(cs5535_mfgpt_timer* timer, uint16_t reg, uint16_t value) {
    cs5535_hw_mfgpt_write(timer->nr, reg, value);
}

host_abi void cs5535_mfgpt_free_timer(cs5535_mfgpt_timer* timer) {
    cs5535_hw_mfgpt_release(timer->nr);
}

}  // extern "C"

namespace {

const char device_name[] = "ot200-backlight";
constexpr int pwm_timer = 7;
constexpr uint16_t pwm_period = 163;

bool traced(const std::vector<std::string>& trace, const std::string& line) {
    return std::find(trace.begin(), trace.end(), line) != trace.end();
}

TEST(lumidim_driver, binds_dims_and_gives_back_the_timer_when_linked_straight_in) {
    ASSERT_STREQ(__this_module.name, "lumidim");
    ASSERT_EQ(__this_module.init(), 0);
    ASSERT_EQ(platform::add_device(device_name, -1, nullptr), 0);
    std::vector<std::string> trace = platform::take_trace();
    EXPECT_TRUE(traced(trace, "driver-register ot200-backlight = 0"));
    EXPECT_TRUE(traced(trace, "mfgpt-claim 7 domain 3 = 0"));
    EXPECT_TRUE(traced(trace, "probe ot200-backlight = 0"));
    std::vector<platform::device_summary> devices = platform::list_devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].driver, device_name);

    // Brightness 0 switches the timer off and writes the whole period; 100 runs it again and
    // writes 0.
    ASSERT_EQ(platform::backlight_set_brightness(device_name, 0), 0);
    platform::mfgpt_summary timer = platform::mfgpt_state(pwm_timer);
    EXPECT_EQ(timer.regs[0], pwm_period);
    EXPECT_EQ(timer.regs[3], 0);
    ASSERT_EQ(platform::backlight_set_brightness(device_name, 100), 0);
    timer = platform::mfgpt_state(pwm_timer);
    EXPECT_EQ(timer.regs[0], 0);
    EXPECT_EQ(timer.regs[3], 0x8000);

    ASSERT_EQ(platform::remove_device(device_name), 0);
    EXPECT_FALSE(platform::mfgpt_state(pwm_timer).held);
    EXPECT_TRUE(platform::gpio_requested().empty());
    __this_module.exit();
    EXPECT_TRUE(traced(platform::take_trace(), "driver-unregister ot200-backlight"));
    EXPECT_TRUE(platform::chip_faults().empty());
}

}  // namespace
