// Panel backlight of the OT200 visualisation device.
//
// The backlight hangs on GPIO line 27 of the CS5535 companion chip and on timer 7 of the chip's
// multi-function timers; the brightness sets the timer's duty cycle. Register 0 of the timer
// gets pwm_period minus the brightness's dim_table entry: brightness 100 writes 0, brightness
// 0 writes pwm_period.

#include "cs5535.h"
#include "module/module.h"
#include "platform_abi.h"

extern "C" {

extern module_record __this_module;

enum : unsigned {
    dimmer_gpio = 27,
    // The two GPIO registers in which the dimmer line is set, in this order.
    dimmer_gpio_reg_first = 0x04,
    dimmer_gpio_reg_second = 0x10,
};

enum : int {
    pwm_timer_number = 7,
    pwm_timer_domain = 3,
};

// Timer registers (byte offsets) and the values the driver writes into them.
enum : uint16_t {
    mfgpt_reg_duty = 0,
    mfgpt_reg_period = 2,
    mfgpt_reg_counter = 4,
    mfgpt_reg_setup = 6,
    mfgpt_setup_start = 0x8081,
    mfgpt_setup_resume = 0x8000,  // runs the timer again after the off setting
    mfgpt_setup_off = 0,
    pwm_period = 163,
};

enum : int {
    max_brightness = 100,
    gfp_zeroed_kernel = gfp_kernel | gfp_zero,
};

// Per device, owned by the device; the backlight's private pointer.
struct ot200_backlight_state {
    uint32_t current_brightness;  // last applied to the timer; 0 while the light is off
};
static_assert(sizeof(ot200_backlight_state) == 4);

static cs5535_mfgpt_timer* pwm_timer MODULE_SYMBOL(pwm_timer);

// Switch count by brightness: register 0 gets pwm_period minus the entry. Roughly 5 % a step
// at the top, so the perceived brightness follows the slider evenly.
static const uint8_t dim_table[max_brightness + 1] MODULE_SYMBOL(dim_table) = {
    0,  0,  1,  1,  1,  1,  1,  1,   1,   2,   2,   2,   2,   2,   2,   2,   2,   2,  2,  3,  3,
    3,  3,  3,  3,  3,  4,  4,  4,   4,   4,   5,   5,   5,   5,   6,   6,   6,   7,  7,  7,  8,
    8,  9,  9,  10, 10, 11, 11, 12,  12,  13,  14,  15,  15,  16,  17,  18,  19,  20, 21, 22, 23,
    24, 26, 27, 28, 30, 31, 33, 35,  37,  39,  41,  43,  45,  47,  50,  53,  55,  58, 61, 65, 68,
    72, 75, 79, 84, 88, 93, 97, 103, 108, 114, 120, 126, 133, 140, 147, 155, 163,
};
static_assert(sizeof(dim_table) == 101);

static host_abi int ot200_backlight_update_status(backlight_device* bl)
    MODULE_SYMBOL(ot200_backlight_update_status);
static host_abi int ot200_backlight_get_brightness(backlight_device* bl)
    MODULE_SYMBOL(ot200_backlight_get_brightness);
static host_abi int ot200_backlight_probe(platform_device* pdev)
    MODULE_SYMBOL(ot200_backlight_probe);
static host_abi int ot200_backlight_remove(platform_device* pdev)
    MODULE_SYMBOL(ot200_backlight_remove);

static const backlight_ops ot200_backlight_ops MODULE_SYMBOL(ot200_backlight_ops) = {
    .options = 0,
    .update_status = ot200_backlight_update_status,
    .get_brightness = ot200_backlight_get_brightness,
    .check_fb = nullptr,
};

// Writable: the host fills in the owner, the bus and its wrappers at registration.
static platform_driver ot200_backlight_driver MODULE_SYMBOL(ot200_backlight_driver) = {
    .probe = ot200_backlight_probe,
    .remove = ot200_backlight_remove,
    .shutdown = nullptr,
    .suspend = nullptr,
    .resume = nullptr,
    .driver = {.name = "ot200-backlight",
               .bus = nullptr,
               .owner = nullptr,
               .mod_name = nullptr,
               .probe = nullptr,
               .remove = nullptr,
               .host_private = nullptr,
               .host_reserved = {}},
    .id_table = nullptr,
    .prevent_deferred_probe = 0,
};

int ot200_backlight_update_status(backlight_device* bl) {
    ot200_backlight_state* state = (ot200_backlight_state*)backlight_private(bl);
    int brightness = bl->props.brightness;
    if (bl->props.state & backlight_state_fb_blank) brightness = 0;

    if (brightness == 0) {
        cs5535_mfgpt_write(pwm_timer, mfgpt_reg_setup, mfgpt_setup_off);
    } else if (state->current_brightness == 0) {
        cs5535_mfgpt_write(pwm_timer, mfgpt_reg_counter, 0);
        cs5535_mfgpt_write(pwm_timer, mfgpt_reg_setup, mfgpt_setup_resume);
    }
    cs5535_mfgpt_write(pwm_timer, mfgpt_reg_duty, (uint16_t)(pwm_period - dim_table[brightness]));
    state->current_brightness = (uint32_t)brightness;
    return 0;
}

int ot200_backlight_get_brightness(backlight_device* bl) {
    const ot200_backlight_state* state = (const ot200_backlight_state*)backlight_private(bl);
    return (int)state->current_brightness;
}

int ot200_backlight_probe(platform_device* pdev) {
    device* dev = &pdev->dev;

    if (devm_gpio_request(dev, dimmer_gpio, "ot200 backlight dimmer") < 0) {
        dev_err(dev, "failed to request GPIO %d\n", dimmer_gpio);
        return -19;
    }

    pwm_timer = cs5535_mfgpt_alloc_timer(pwm_timer_number, pwm_timer_domain);
    if (!pwm_timer) {
        dev_err(dev, "MFGPT 7 not available\n");
        return -19;
    }

    // The GPIO line and this block are released by the host when the probe fails.
    int err;
    ot200_backlight_state* state =
        (ot200_backlight_state*)devm_kmalloc(dev, sizeof(*state), gfp_zeroed_kernel);
    if (!state) {
        err = -12;
        goto free_timer;
    }

    cs5535_gpio_set(dimmer_gpio, dimmer_gpio_reg_first);
    cs5535_gpio_set(dimmer_gpio, dimmer_gpio_reg_second);

    cs5535_mfgpt_write(pwm_timer, mfgpt_reg_duty,
                       (uint16_t)(pwm_period - dim_table[max_brightness]));
    cs5535_mfgpt_write(pwm_timer, mfgpt_reg_period, pwm_period);
    cs5535_mfgpt_write(pwm_timer, mfgpt_reg_setup, mfgpt_setup_start);
    state->current_brightness = max_brightness;

    {
        backlight_properties props;
        props.brightness = max_brightness;
        props.max_brightness = max_brightness;
        props.power = 0;
        props.fb_blank = 0;
        props.type = backlight_raw;
        props.state = 0;
        backlight_device* bl = devm_backlight_device_register(dev, device_name(dev), dev, state,
                                                              &ot200_backlight_ops, &props);
        if (is_error_pointer(bl)) {
            dev_err(dev, "failed to register backlight\n");
            err = error_of_pointer(bl);
            goto free_timer;
        }
    }
    return 0;

free_timer:
    cs5535_mfgpt_free_timer(pwm_timer);
    return err;
}

// Leaves the light on at full brightness and gives the timer back. The backlight device, the
// GPIO line and the state block go with the device after this returns.
int ot200_backlight_remove(platform_device*) {
    cs5535_mfgpt_write(pwm_timer, mfgpt_reg_counter, 0);
    cs5535_mfgpt_write(pwm_timer, mfgpt_reg_setup, mfgpt_setup_resume);
    cs5535_mfgpt_write(pwm_timer, mfgpt_reg_duty,
                       (uint16_t)(pwm_period - dim_table[max_brightness]));
    cs5535_mfgpt_free_timer(pwm_timer);
    return 0;
}

static int ot200_backlight_driver_init(void) MODULE_SYMBOL(ot200_backlight_driver_init);
INIT_TEXT int ot200_backlight_driver_init(void) {
    return __platform_driver_register(&ot200_backlight_driver, &__this_module);
}

static void ot200_backlight_driver_exit(void) MODULE_SYMBOL(ot200_backlight_driver_exit);
EXIT_TEXT void ot200_backlight_driver_exit(void) {
    platform_driver_unregister(&ot200_backlight_driver);
}

}  // extern "C"

MODULE_INIT(ot200_backlight_driver_init);
MODULE_EXIT(ot200_backlight_driver_exit);

MODULE_ALIAS("platform:ot200-backlight");
MODULE_LICENSE("GPL");
MODULE_AUTHOR("Tilo Brandauer <tilo.brandauer@corvane.example>");
MODULE_DESCRIPTION("backlight driver for ot200 visualisation device");
