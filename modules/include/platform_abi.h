#pragma once
// Records and entry points that the host's platform, backlight, GPIO and device-memory
// services share with drivers. Drivers are built against exactly these layouts (the version
// magic ties a driver to this host build), so every record is pinned by static_asserts.
// Freestanding: a driver includes this header with no hosted library at all.
//
// Every function a driver calls on the host, and every operation the host calls in a driver,
// passes its first three arguments in EAX, EDX and ECX (host_abi); a variadic function takes
// all of its arguments on the stack.

#include <stddef.h>
#include <stdint.h>

#include "host_abi.h"

struct module_record;

extern "C" {

struct device_driver;

// The generic device embedded in every bus device. Its name is `init_name` when that is set,
// else `object_name` (see device_name below).
struct device {
    const char* object_name;
    device* parent;
    const char* init_name;
    const device_driver* driver;  // the bound driver, null while unbound
    void* driver_data;            // the driver's private pointer
    void* platform_data;
    uint32_t host_reserved[10];
};
static_assert(sizeof(device) == 64);
static_assert(offsetof(device, object_name) == 0);
static_assert(offsetof(device, parent) == 4);
static_assert(offsetof(device, init_name) == 8);
static_assert(offsetof(device, driver) == 12);
static_assert(offsetof(device, driver_data) == 16);
static_assert(offsetof(device, platform_data) == 20);
static_assert(offsetof(device, host_reserved) == 24);

__attribute__((always_inline)) inline const char* device_name(const device* dev) {
    return dev->init_name ? dev->init_name : dev->object_name;
}

// A device on the platform bus. Drivers bind to it by `name`; the generic device's name is
// `name` alone for id -1, else "<name>.<id>".
struct platform_device {
    const char* name;
    int32_t id;
    uint32_t id_auto;
    device dev;
    uint32_t num_resources;
    void* resource;
    uint32_t host_reserved[4];
};
static_assert(sizeof(platform_device) == 100);
static_assert(offsetof(platform_device, name) == 0);
static_assert(offsetof(platform_device, id) == 4);
static_assert(offsetof(platform_device, id_auto) == 8);
static_assert(offsetof(platform_device, dev) == 12);
static_assert(offsetof(platform_device, num_resources) == 76);
static_assert(offsetof(platform_device, resource) == 80);

// The bus-independent driver record. The driver sets only `name`; the host fills `bus`,
// `owner` and its own `probe`/`remove` wrappers at registration.
struct device_driver {
    const char* name;
    const void* bus;
    module_record* owner;
    const char* mod_name;
    int (*probe)(device* dev) host_abi;
    int (*remove)(device* dev) host_abi;
    void* host_private;
    uint32_t host_reserved[8];
};
static_assert(sizeof(device_driver) == 60);
static_assert(offsetof(device_driver, name) == 0);
static_assert(offsetof(device_driver, bus) == 4);
static_assert(offsetof(device_driver, owner) == 8);
static_assert(offsetof(device_driver, mod_name) == 12);
static_assert(offsetof(device_driver, probe) == 16);
static_assert(offsetof(device_driver, remove) == 20);
static_assert(offsetof(device_driver, host_private) == 24);

struct pm_message {
    int32_t event;
};

// A platform driver: its own operations, then the embedded driver record (22 words in all).
struct platform_driver {
    int (*probe)(platform_device* pdev) host_abi;
    int (*remove)(platform_device* pdev) host_abi;
    void (*shutdown)(platform_device* pdev) host_abi;
    int (*suspend)(platform_device* pdev, pm_message state) host_abi;
    int (*resume)(platform_device* pdev) host_abi;
    device_driver driver;
    const void* id_table;
    uint32_t prevent_deferred_probe;
};
static_assert(sizeof(platform_driver) == 88);
static_assert(offsetof(platform_driver, probe) == 0);
static_assert(offsetof(platform_driver, remove) == 4);
static_assert(offsetof(platform_driver, shutdown) == 8);
static_assert(offsetof(platform_driver, suspend) == 12);
static_assert(offsetof(platform_driver, resume) == 16);
static_assert(offsetof(platform_driver, driver) == 20);
static_assert(offsetof(platform_driver, id_table) == 80);
static_assert(offsetof(platform_driver, prevent_deferred_probe) == 84);

// Backlight types and state bits.
enum : uint32_t {
    backlight_raw = 1,
    backlight_platform = 2,
    backlight_firmware = 3,
};
enum : uint32_t {
    backlight_state_suspended = 1u << 0,
    backlight_state_fb_blank = 1u << 1,  // set by the host while the display is blanked
};

struct backlight_properties {
    int32_t brightness;
    int32_t max_brightness;
    int32_t power;
    int32_t fb_blank;
    uint32_t type;
    uint32_t state;
};
static_assert(sizeof(backlight_properties) == 24);
static_assert(offsetof(backlight_properties, brightness) == 0);
static_assert(offsetof(backlight_properties, max_brightness) == 4);
static_assert(offsetof(backlight_properties, power) == 8);
static_assert(offsetof(backlight_properties, fb_blank) == 12);
static_assert(offsetof(backlight_properties, type) == 16);
static_assert(offsetof(backlight_properties, state) == 20);

struct backlight_device;

// Operations of one backlight. Option bit 0 asks the host to call update_status on suspend
// and resume. The host serialises update_status calls; get_brightness may run at any time.
enum : uint32_t { backlight_core_suspendresume = 1u << 0 };
struct backlight_ops {
    uint32_t options;
    int (*update_status)(backlight_device* bd) host_abi;
    int (*get_brightness)(backlight_device* bd) host_abi;
    int (*check_fb)(backlight_device* bd, void* info) host_abi;
};
static_assert(sizeof(backlight_ops) == 16);
static_assert(offsetof(backlight_ops, update_status) == 4);
static_assert(offsetof(backlight_ops, get_brightness) == 8);
static_assert(offsetof(backlight_ops, check_fb) == 12);

// A registered backlight. `props` is the host's copy of the properties handed at
// registration; the driver's private pointer is `dev.driver_data`.
struct backlight_device {
    backlight_properties props;
    const backlight_ops* ops;
    uint32_t host_reserved[9];
    device dev;
};
static_assert(sizeof(backlight_device) == 128);
static_assert(offsetof(backlight_device, props) == 0);
static_assert(offsetof(backlight_device, ops) == 24);
static_assert(offsetof(backlight_device, dev) == 64);

__attribute__((always_inline)) inline void* backlight_private(const backlight_device* bd) {
    return bd->dev.driver_data;
}

// Allocation flags: may sleep, and zero the block.
enum : uint32_t {
    gfp_kernel = 0xd0,
    gfp_zero = 0x8000,
};

// A pointer result that carries an error number lies in the top 4095 values of the address
// space.
__attribute__((always_inline)) inline bool is_error_pointer(const void* p) {
    return (uintptr_t)p >= (uintptr_t)-4095;
}
__attribute__((always_inline)) inline int error_of_pointer(const void* p) {
    return (int)(intptr_t)p;
}

// Platform bus: registration binds the driver by name to every unbound device of that name
// and probes it; unregistration removes every bound device first. 0 or a negative error.
host_abi int __platform_driver_register(platform_driver* drv, module_record* owner);
host_abi void platform_driver_unregister(platform_driver* drv);

// Device-managed resources: released by the host, newest first, when the device is unbound
// or its probe fails.
host_abi int devm_gpio_request(device* dev, unsigned gpio, const char* label);
host_abi void* devm_kmalloc(device* dev, size_t size, uint32_t flags);
host_abi backlight_device* devm_backlight_device_register(device* dev, const char* name,
                                                          device* parent, void* devdata,
                                                          const backlight_ops* ops,
                                                          const backlight_properties* props);

// Prints "<driver> <device>: <message>" to the host's log.
void dev_err(const device* dev, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // extern "C"
