// Model of the CS5535 GPIO and MFGPT register state, programmed through the stand-in CS5535
// modules. An access a sound driver would not make is recorded as a chip fault; a write to a
// timer nobody holds is stored all the same, as the chip would take it.

#include <cstdio>
#include <map>

#include "cs5535_hw.h"
#include "platform_core.h"

namespace platform {
namespace {

struct chip_state {
    // Bits are only ever ORed into a register here and never cleared; an entry appears with its
    // first set.
    std::map<unsigned, uint32_t> gpio;  // register offset -> lines set
    // The array is zero-initialised, so every timer starts free, unreserved and with zero
    // registers.
    mfgpt_summary timers[mfgpt_timer_count]{};
    std::vector<std::string> faults;
};

chip_state& chip() {
    static chip_state c;
    return c;
}

void fault(const std::string& what) {
    chip().faults.push_back(what);
    trace("chip-fault " + what);
}

// Valid timer ids are 0 to mfgpt_timer_count - 1; negative ids are refused too.
bool timer_exists(int timer) { return timer >= 0 && timer < mfgpt_timer_count; }

}  // namespace

mfgpt_summary mfgpt_state(int timer) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    // An unknown timer yields a zeroed summary rather than an error.
    return timer_exists(timer) ? chip().timers[timer] : mfgpt_summary{};
}

int mfgpt_reserve(int timer, bool reserved) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    if (!timer_exists(timer)) return -22;
    // A reservation only blocks later claims; a timer that is already held stays held.
    chip().timers[timer].reserved = reserved;
    return 0;
}

std::vector<std::pair<unsigned, uint32_t>> gpio_registers() {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    // The pairs come out in ascending register offset because std::map keeps its keys sorted.
    return {chip().gpio.begin(), chip().gpio.end()};
}

std::vector<std::string> chip_faults() {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    return chip().faults;
}

}  // namespace platform

using namespace platform;

extern "C" {

host_abi void cs5535_hw_gpio_set(unsigned line, unsigned reg) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    char text[64];
    std::snprintf(text, sizeof text, "gpio-set %u 0x%02x", line, reg);
    // Shifting 1u by 32 or more is undefined, so such a line is recorded as a fault and the
    // register is left alone.
    if (line >= gpio_lines) {
        fault(std::string(text) + ": no such line");
        return;
    }
    trace(text);
    chip().gpio[reg] |= 1u << line;
}

host_abi int cs5535_hw_mfgpt_claim(int timer, int domain) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    int err = 0;
    // A bad timer id is checked before the busy state, and being held or reserved both give -16.
    // The claim is traced whether or not it fails.
    if (!timer_exists(timer))
        err = -22;
    else if (chip().timers[timer].held || chip().timers[timer].reserved)
        err = -16;
    trace("mfgpt-claim " + std::to_string(timer) + " domain " + std::to_string(domain) + " = " +
          std::to_string(err));
    if (err) return err;
    // The domain is recorded only when the claim succeeds.
    chip().timers[timer].held = true;
    chip().timers[timer].domain = domain;
    return 0;
}

host_abi void cs5535_hw_mfgpt_release(int timer) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    std::string text = "mfgpt-release " + std::to_string(timer);
    // Releasing a timer that is not held, or that does not exist, is a chip fault, not an error
    // return, and the state is unchanged.
    if (!timer_exists(timer) || !chip().timers[timer].held) {
        fault(text + ": timer not held");
        return;
    }
    trace(text);
    chip().timers[timer].held = false;
}

host_abi void cs5535_hw_mfgpt_write(int timer, unsigned reg, uint16_t value) {
    std::lock_guard<std::recursive_mutex> guard(platform_lock());
    char text[64];
    std::snprintf(text, sizeof text, "mfgpt-write %d %u 0x%04x", timer, reg, value);
    // Only offsets 0, 2, 4 and 6 exist, so offset 4 goes to regs[2]; an odd or larger offset is a
    // fault and nothing is stored.
    if (!timer_exists(timer) || reg > 6 || reg % 2) {
        fault(std::string(text) + ": no such register");
        return;
    }
    // A write to a timer that is not held is recorded as a fault, yet it is still stored below.
    if (!chip().timers[timer].held)
        fault(std::string(text) + ": timer not held");
    else
        trace(text);
    chip().timers[timer].regs[reg / 2] = value;
}

}  // extern "C"
