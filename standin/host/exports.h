#pragma once
// The table of symbols modules can bind: the host's own exports (registered by service code
// through host_register_exports) and the exports of live modules.

#include <string>

#include "host_api.h"

struct loaded_module;

struct export_entry {
    host_export symbol;
    loaded_module* owner;  // null for the host's own exports
};

// The export called `name`, or null. Host exports are searched first.
const export_entry* find_export(const std::string& name);

// Adds a live module's export; false when the name is taken (the caller refuses the module).
bool add_module_export(const host_export& symbol, loaded_module* owner);

// Removes every export of `owner`.
void remove_module_exports(const loaded_module* owner);
