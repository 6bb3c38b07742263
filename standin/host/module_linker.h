#pragma once
// The module host's linker: loads a module file, places its sections in executable memory,
// binds its imports, applies its relocations, sets its parameters, runs its init entry, and
// later its exit entry.
// One lock serialises loads, unloads and requests (a module's init may itself request another
// module on the same thread).

#include <string>
#include <vector>

#include "module/layout.h"

struct linker_settings {
    std::string module_dir;           // where on-demand loading looks for <name>.ko files
    bool allow_unsigned = false;      // load unsigned or mis-signed modules, saying so
    bool read_hidden_params = false;  // tests only: read parameters whose permissions forbid it
};

linker_settings& settings();

struct loaded_module {
    std::string name;
    std::string path;
    module_record* record = nullptr;
    void* core = nullptr;
    size_t core_size = 0;
    void* init = nullptr;
    size_t init_size = 0;
    std::vector<std::string> aliases;
    std::vector<loaded_module*> uses;  // modules whose exports this one bound
    int users = 0;
    bool gpl = false;
};

// Loads the module file at `path` with "name=value" parameter arguments. Returns 0 or a
// negative error number; messages go to stderr through host_report, as
// "modhost: <command>: <file>: what went wrong".
// When `loaded_name` is given it receives the module's name on success.
int load_module(const std::string& path, const std::vector<std::string>& args,
                std::string* loaded_name = nullptr);

// Runs the exit entry of the live module `name` and removes it. -ENOENT when not loaded,
// -EBUSY when another module uses its exports or it has an init but no exit entry.
int unload_module(const std::string& name);

// Unloads every module, newest first (host shutdown).
void unload_all_modules();

// Prints one parameter's current value into `out`; 0 or a negative error number. A parameter
// whose permissions have no read bit (0: not visible after loading) is refused with -EACCES
// unless read_hidden_params is set.
int read_module_param(const std::string& module, const std::string& param, std::string& out);

struct module_summary {
    std::string name;
    size_t size;
    int users;
    std::string state;
};
std::vector<module_summary> list_modules();
