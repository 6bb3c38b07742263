/*
 * Keeps the one table of symbols modules bind against, behind a single mutex: host exports enter
 * with a null owner from static initialisers, live modules add theirs with their owner, and
 * removal sweeps out every entry of one owner. A name is held once across both kinds, so the first
 * registration of it stays.
 */
#include "exports.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace {

// Function-local statics: registration runs from static initialisers of any object file.
std::map<std::string, export_entry>& table() {
    static std::map<std::string, export_entry> t;
    return t;
}
std::mutex& table_lock() {
    static std::mutex m;
    return m;
}

}  // namespace

void host_register_exports(const host_export* list, size_t count) {
    std::lock_guard<std::mutex> guard(table_lock());
    for (size_t i = 0; i < count; ++i) {
        auto [it, added] = table().emplace(list[i].name, export_entry{list[i], nullptr});
        if (!added) host_report(0, "export %s offered twice; the first one stays", list[i].name);
    }
}

const export_entry* find_export(const std::string& name) {
    std::lock_guard<std::mutex> guard(table_lock());
    auto it = table().find(name);
    // The pointer refers into the map and stays valid until that entry is erased, since std::map
    // does not move its nodes on insertion.
    return it == table().end() ? nullptr : &it->second;
}

bool add_module_export(const host_export& symbol, loaded_module* owner) {
    std::lock_guard<std::mutex> guard(table_lock());
    return table().emplace(symbol.name, export_entry{symbol, owner}).second;
}

void remove_module_exports(const loaded_module* owner) {
    std::lock_guard<std::mutex> guard(table_lock());
    for (auto it = table().begin(); it != table().end();)
        it = it->second.owner == owner ? table().erase(it) : std::next(it);
}
