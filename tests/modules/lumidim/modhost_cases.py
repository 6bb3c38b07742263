#!/usr/bin/env python3
"""The signed lumidim module, with the stand-in CS5535 modules, loaded by modhost and driven
through its command script.

Each case is a script and what its output must show (see modhost_script.py), the host's
event trace included.

  modhost_cases.py --list
  modhost_cases.py --modhost PATH --module-dir DIR CASE
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import modhost_script  # noqa: E402

DEVICE = "ot200-backlight"
BACKLIGHT = "backlight ot200-backlight"

# What a successful probe asks of the host and the chip, in order.
PROBE_CLAIMS = [
    'gpio-request ot200-backlight 27 "ot200 backlight dimmer" = 0',
    "mfgpt-claim 7 domain 3 = 0",
]
PROBE_SETUP = [
    "devm_kmalloc ot200-backlight 4 0x80d0 = ok",
    "gpio-set 27 0x04",
    "gpio-set 27 0x10",
    "mfgpt-write 7 0 0x0000",
    "mfgpt-write 7 2 0x00a3",
    "mfgpt-write 7 6 0x8081",
]
PROBE_OK = PROBE_CLAIMS + PROBE_SETUP + [
    "backlight-register ot200-backlight = 0",
    "probe ot200-backlight = 0",
]
# The device created first, then its module loaded through the alias, whose init binds it.
ADD_ON_DEMAND = ["device-add ot200-backlight", "driver-register ot200-backlight = 0"]

# remove: the resume pair and the full-brightness value, the timer freed; then the host
# releases the device's resources, newest first.
REMOVE = [
    "remove ot200-backlight",
    "mfgpt-write 7 4 0x0000",
    "mfgpt-write 7 6 0x8000",
    "mfgpt-write 7 0 0x0000",
    "mfgpt-release 7",
    "release ot200-backlight backlight ot200-backlight",
    "release ot200-backlight memory 4",
    "release ot200-backlight gpio 27",
]

BOUND = ["platform-add " + DEVICE, "platform-trace"]


def update(brightness, state=0):
    return "backlight-update ot200-backlight brightness=%d state=0x%x" % (brightness, state)


def shows(brightness, actual, state=0):
    return (r"backlight ot200-backlight brightness=%d actual_brightness=%d max_brightness=100 "
            r"type=raw bl_power=0 state=0x%x" % (brightness, actual, state))


def timer7(state, reg0, reg2, reg4, reg6, domain=3):
    return r"mfgpt 7 %s domain=%d reg0=0x%04x reg2=0x%04x reg4=0x%04x reg6=0x%04x" % (
        state, domain, reg0, reg2, reg4, reg6)


CASES = {
    # Loading and on-demand binding.
    "refused_without_the_cs5535_modules": dict(
        script=["load lumidim", "load gpio-cs5535", "load lumidim", "list"],
        expect=[r"load: -2 ENOENT", r"loaded gpio-cs5535", r"load: -2 ENOENT",
                r"gpio-cs5535 \d+ 0 live"],
        forbid=[r"loaded lumidim", r"lumidim .*"]),
    "loaded_on_demand_through_the_alias": dict(
        script=["list", "platform-add " + DEVICE, "list", "platform-devices", "backlights",
                "platform-trace"],
        expect=[r"added ot200-backlight driver=ot200-backlight",
                r"gpio-cs5535 \d+ 1 live", r"cs5535-mfgpt \d+ 1 live", r"lumidim \d+ 0 live",
                r"device ot200-backlight driver=ot200-backlight",
                shows(100, 100)],
        traces=[ADD_ON_DEMAND + PROBE_OK]),
    "a_loaded_driver_binds_a_later_device": dict(
        script=["load gpio-cs5535", "load cs5535-mfgpt", "load lumidim", "platform-trace",
                "platform-add " + DEVICE, "platform-trace"],
        expect=[r"loaded lumidim", r"added ot200-backlight driver=ot200-backlight"],
        traces=[["driver-register ot200-backlight = 0"],
                ["device-add ot200-backlight"] + PROBE_OK]),
    "a_device_of_another_name_is_not_bound": dict(
        script=["load gpio-cs5535", "load cs5535-mfgpt", "load lumidim",
                "platform-add ot200-backlights", "platform-trace", "backlights",
                "platform-devices"],
        expect=[r"platform-add: -2 ENOENT", r"device ot200-backlights driver=none"],
        forbid=[r"backlight .*", r"added .*"],
        traces=[["driver-register ot200-backlight = 0", "device-add ot200-backlights"]]),

    # Probe and its failures: message, result, and what is given back in which order.
    "probe_programs_the_line_and_the_timer": dict(
        script=BOUND + ["cs5535"],
        expect=[r'gpio 27 requested "ot200 backlight dimmer"', r"gpio reg 0x04 lines 27",
                r"gpio reg 0x10 lines 27", timer7("held", 0, 163, 0, 0x8081), r"chip faults=0"],
        traces=[ADD_ON_DEMAND + PROBE_OK]),
    "gpio_27_busy": dict(
        script=["gpio-claim 27 firmware"] + BOUND + ["cs5535", "backlights"],
        expect=[r"ot200-backlight ot200-backlight: failed to request GPIO 27",
                r"platform-add: -19 ENODEV", r'gpio 27 requested "firmware"',
                timer7("free", 0, 0, 0, 0, domain=0), r"chip faults=0"],
        forbid=[r"backlight ot200-backlight .*", r"gpio reg .*", r"added .*"],
        traces=[ADD_ON_DEMAND + [
            'gpio-request ot200-backlight 27 "ot200 backlight dimmer" = -16',
            "dev_err ot200-backlight ot200-backlight: failed to request GPIO 27",
            "probe ot200-backlight = -19"]]),
    "timer_7_taken": dict(
        script=["mfgpt-reserve 7 on"] + BOUND + ["cs5535", "backlights"],
        expect=[r"ot200-backlight ot200-backlight: MFGPT 7 not available",
                r"platform-add: -19 ENODEV",
                timer7("free reserved", 0, 0, 0, 0, domain=0), r"chip faults=0"],
        forbid=[r"backlight ot200-backlight .*", r"gpio 27 requested .*", r"gpio reg .*",
                r"added .*"],
        traces=[ADD_ON_DEMAND + [
            'gpio-request ot200-backlight 27 "ot200 backlight dimmer" = 0',
            "mfgpt-claim 7 domain 3 = -16",
            "dev_err ot200-backlight ot200-backlight: MFGPT 7 not available",
            "probe ot200-backlight = -19",
            "release ot200-backlight gpio 27"]]),
    "state_block_not_obtained": dict(
        script=["platform-fault kmalloc -12"] + BOUND + ["cs5535", "backlights"],
        expect=[r"platform-add: -12 ENOMEM", timer7("free", 0, 0, 0, 0), r"chip faults=0"],
        forbid=[r"ot200-backlight ot200-backlight: .*", r"backlight ot200-backlight .*",
                r"gpio 27 requested .*", r"gpio reg .*", r"added .*"],
        traces=[ADD_ON_DEMAND + PROBE_CLAIMS + [
            "devm_kmalloc ot200-backlight 4 0x80d0 = null",
            "mfgpt-release 7",
            "probe ot200-backlight = -12",
            "release ot200-backlight gpio 27"]]),
    "backlight_registration_fails": dict(
        script=["platform-fault backlight-register -17"] + BOUND + ["cs5535", "backlights"],
        expect=[r"ot200-backlight ot200-backlight: failed to register backlight",
                r"platform-add: -17 EEXIST",
                r"gpio reg 0x04 lines 27", r"gpio reg 0x10 lines 27",
                timer7("free", 0, 163, 0, 0x8081), r"chip faults=0"],
        forbid=[r"backlight ot200-backlight .*", r"gpio 27 requested .*", r"added .*"],
        traces=[ADD_ON_DEMAND + PROBE_CLAIMS + PROBE_SETUP + [
            "backlight-register ot200-backlight = -17",
            "dev_err ot200-backlight ot200-backlight: failed to register backlight",
            "mfgpt-release 7",
            "probe ot200-backlight = -17",
            "release ot200-backlight memory 4",
            "release ot200-backlight gpio 27"]]),
    "a_second_device_is_refused_while_one_is_bound": dict(
        script=BOUND + ["platform-add ot200-backlight 1", "platform-trace", "backlights",
                        "cs5535"],
        expect=[r"ot200-backlight ot200-backlight.1: failed to request GPIO 27",
                r"platform-add: -19 ENODEV", shows(100, 100),
                timer7("held", 0, 163, 0, 0x8081), r"chip faults=0"],
        traces=[None, [
            "device-add ot200-backlight.1",
            'gpio-request ot200-backlight.1 27 "ot200 backlight dimmer" = -16',
            "dev_err ot200-backlight ot200-backlight.1: failed to request GPIO 27",
            "probe ot200-backlight.1 = -19"]]),
    "a_device_with_an_id_names_its_backlight_after_itself": dict(
        script=["platform-add ot200-backlight 3", "backlights"],
        expect=[r"added ot200-backlight.3 driver=ot200-backlight",
                r"backlight ot200-backlight.3 brightness=100 actual_brightness=100 .*"]),

    # Brightness to timer register 0 through dim_table, and the off and resume settings.
    "brightness_between_nonzero_values_writes_register_0_only": dict(
        script=BOUND + ["backlight-set ot200-backlight 50", "backlight-set ot200-backlight 100",
                        "platform-trace", "backlights"],
        expect=[shows(100, 100)],
        traces=[None, [update(50), "mfgpt-write 7 0 0x0097",
                       update(100), "mfgpt-write 7 0 0x0000"]]),
    "brightness_0_switches_the_timer_off": dict(
        script=BOUND + ["backlight-set ot200-backlight 0", "platform-trace", "backlights",
                        "cs5535"],
        expect=[shows(0, 0), timer7("held", 163, 163, 0, 0)],
        traces=[None, [update(0), "mfgpt-write 7 6 0x0000", "mfgpt-write 7 0 0x00a3"]]),
    "brightness_1_after_0_resumes_the_timer_first": dict(
        script=BOUND + ["backlight-set ot200-backlight 0", "platform-trace",
                        "backlight-set ot200-backlight 1", "platform-trace",
                        "backlight-set ot200-backlight 2", "platform-trace", "backlights"],
        expect=[shows(2, 2)],
        traces=[None, None,
                [update(1), "mfgpt-write 7 4 0x0000", "mfgpt-write 7 6 0x8000",
                 "mfgpt-write 7 0 0x00a3"],
                [update(2), "mfgpt-write 7 0 0x00a2"]]),
    "blanking_counts_as_0_and_unblanking_resumes": dict(
        script=BOUND + ["backlight-set ot200-backlight 80", "platform-trace",
                        "backlight-blank ot200-backlight on", "platform-trace", "backlights",
                        "backlight-blank ot200-backlight off", "platform-trace", "backlights"],
        expect=[shows(80, 0, state=2), shows(80, 80)],
        traces=[None,
                [update(80), "mfgpt-write 7 0 0x0069"],
                [update(80, 2), "mfgpt-write 7 6 0x0000", "mfgpt-write 7 0 0x00a3"],
                [update(80), "mfgpt-write 7 4 0x0000", "mfgpt-write 7 6 0x8000",
                 "mfgpt-write 7 0 0x0069"]]),
    "brightness_outside_0_to_100_never_reaches_the_driver": dict(
        script=BOUND + ["backlight-set ot200-backlight 101", "backlight-set ot200-backlight -1",
                        "backlight-set ot200-backlight 4294967296",
                        "backlight-set ot200-backlight 50x", "platform-trace", "backlights"],
        expect=[r"backlight-set: -22 EINVAL"] * 4 + [shows(100, 100)],
        traces=[None, []]),

    # Remove and exit.
    "unloading_the_module_runs_remove_and_frees_everything": dict(
        script=BOUND + ["backlight-set ot200-backlight 0", "platform-trace", "unload cs5535-mfgpt",
                        "unload lumidim", "platform-trace", "cs5535", "backlights",
                        "platform-devices", "load lumidim", "platform-trace", "backlights"],
        expect=[r"unload: -16 EBUSY", r"unloaded lumidim", timer7("free", 0, 163, 0, 0x8000),
                r"chip faults=0", r"device ot200-backlight driver=none", r"loaded lumidim",
                shows(100, 100)],
        forbid=[r"gpio 27 requested .*", r"unloaded cs5535-mfgpt"],
        traces=[None, None,
                REMOVE + ["driver-unregister ot200-backlight"],
                ["driver-register ot200-backlight = 0"] + PROBE_OK]),
    "removing_the_device_runs_remove": dict(
        script=BOUND + ["platform-del ot200-backlight", "platform-trace", "backlights",
                        "cs5535", "platform-add ot200-backlight", "platform-trace"],
        expect=[r"removed ot200-backlight", timer7("free", 0, 163, 0, 0x8000),
                r"chip faults=0", r"added ot200-backlight driver=ot200-backlight"],
        forbid=[r"gpio 27 requested .*", r"backlight ot200-backlight .*"],
        traces=[None, REMOVE + ["device-del ot200-backlight"],
                ["device-add ot200-backlight"] + PROBE_OK]),
}


if __name__ == "__main__":
    sys.exit(modhost_script.main(CASES))
