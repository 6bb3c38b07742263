#pragma once
// Records shared between module code (built freestanding for i386) and the module host (a
// 32-bit hosted program): the module record, the parameter record and its operations, the
// export record, and the version magic. Both sides are 32-bit, so pointers are 4 bytes and the
// layouts below hold on either side; the static_asserts pin them.

#include <stddef.h>
#include <stdint.h>

#include "host_abi.h"
#include "module/vermagic.h"

#define MODULE_NAME_SIZE 60

extern "C" {

struct param_record;

// Operations of one parameter kind. `set` parses `value` into the parameter's variable and
// returns 0 or a negative error number; `get` prints the variable into `buffer` (at least 4096
// bytes) and returns the length or a negative error number; `release` frees what `set` kept,
// or is null. The host calls them with the modules' convention.
struct param_operations {
    uint32_t flags;
    int(host_abi* set)(const char* value, const param_record* param);
    int(host_abi* get)(char* buffer, const param_record* param);
    void(host_abi* release)(void* variable);
};

// One module parameter, in the module's __param section.
struct __attribute__((packed)) param_record {
    const char* name;
    const param_operations* ops;
    uint16_t permissions;
    int8_t level;
    uint8_t flags;
    void* variable;
};
static_assert(sizeof(param_record) == 16);
static_assert(offsetof(param_record, name) == 0);
static_assert(offsetof(param_record, ops) == 4);
static_assert(offsetof(param_record, permissions) == 8);
static_assert(offsetof(param_record, level) == 10);
static_assert(offsetof(param_record, flags) == 11);
static_assert(offsetof(param_record, variable) == 12);

// One symbol a module offers to modules loaded after it (sections __ksymtab and
// __ksymtab_gpl; the names stand in __ksymtab_strings).
struct __attribute__((packed)) export_record {
    const void* value;
    const char* name;
};
static_assert(sizeof(export_record) == 8);

enum module_state : uint32_t {
    module_state_live = 0,
    module_state_initialising = 1,
    module_state_exiting = 2,
    module_state_loading = 3,
};

// The module record `__this_module`. In the file only `name`, `init` and `exit` are set (the
// build writes them); the host fills the rest when it loads the module.
struct __attribute__((packed)) module_record {
    uint32_t state;      // module_state
    uint32_t list_next;  // host's list of loaded modules
    uint32_t list_prev;
    char name[MODULE_NAME_SIZE];  // NUL-terminated
    void* core_base;              // placed sections that stay while the module lives
    uint32_t core_size;
    void* init_base;  // .init.text and friends; gone after init
    uint32_t init_size;
    const param_record* params;
    uint32_t param_count;
    int32_t users;            // modules bound to this one's exports
    uint32_t gpl_compatible;  // license allows binding GPL-only exports
    uint8_t host_reserved0[92];
    int(host_abi* init)(void);
    uint8_t host_reserved1[120];
    void(host_abi* exit)(void);
    uint32_t host_reserved2;
};
static_assert(sizeof(module_record) == 328);
static_assert(offsetof(module_record, name) == 12);
static_assert(offsetof(module_record, core_base) == 72);
static_assert(offsetof(module_record, gpl_compatible) == 100);
static_assert(offsetof(module_record, init) == 196);
static_assert(offsetof(module_record, exit) == 320);

}  // extern "C"
