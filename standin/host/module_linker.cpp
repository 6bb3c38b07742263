#include "module_linker.h"

#include <fnmatch.h>
#include <algorithm>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <list>
#include <memory>
#include <mutex>

#include "exports.h"
#include "host_api.h"
#include "module_file.h"
#include "read_file.h"
#include "signature.h"

namespace {

std::recursive_mutex linker_lock;
std::list<std::unique_ptr<loaded_module>> modules;  // load order

typedef int(host_abi* init_entry)(void);
typedef void(host_abi* exit_entry)(void);

// "modhost: <command>: <where>: <what>", <where> being the file or name at fault.
int report(const std::string& where, int err, const std::string& what) {
    return host_report(err, "%s: %s", where.c_str(), what.c_str());
}

loaded_module* find_module(const std::string& name) {
    for (auto& m : modules)
        if (m->name == name) return m.get();
    return nullptr;
}

bool gpl_compatible(std::string_view license) {
    for (const char* l : {"GPL", "GPL v2", "GPL and additional rights", "Dual BSD/GPL",
                          "Dual MIT/GPL", "Dual MPL/GPL"})
        if (license == l) return true;
    return false;
}

bool init_section(std::string_view name) { return name.substr(0, 5) == ".init"; }

size_t page_round(size_t n) {
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

void* map_region(size_t size) {
    if (!size) return nullptr;
    void* p = mmap(nullptr, page_round(size), PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void unmap_region(void* p, size_t size) {
    if (p) munmap(p, page_round(size));
}

// A NUL-terminated string lying wholly inside [base, base + size).
bool string_inside(const char* s, const void* base, size_t size) {
    const char* b = static_cast<const char*>(base);
    if (!b || s < b || s >= b + size) return false;
    return std::memchr(s, '\0', size_t(b + size - s)) != nullptr;
}

// Everything a load builds, released on any failure before the module goes live.
struct load_state {
    std::unique_ptr<loaded_module> module = std::make_unique<loaded_module>();
    ~load_state() {
        if (module) {
            for (loaded_module* used : module->uses) --used->users;
            unmap_region(module->core, module->core_size);
            unmap_region(module->init, module->init_size);
        }
    }
};

// A module file read whole, its signature accepted by the policy, its ELF object parsed. The
// object's views point into `file`, so an accepted file stays where it was made.
struct accepted_file {
    std::string file;
    std::string_view elf_bytes;
    modfile::elf_object elf;
    accepted_file() = default;
    accepted_file(const accepted_file&) = delete;
    accepted_file& operator=(const accepted_file&) = delete;
};

// Reads `path`, checks its signature, parses it and checks its version magic. Nothing of the
// file, nor any other module, is loaded or run here.
int accept_file(const std::string& path, accepted_file& f) {
    std::string& file = f.file;
    std::string why;
    if (int err = read_regular_file(path, file, why)) return report(path, err, why);

    // Signature: the policy decides what a missing or bad one means.
    modfile::signature_trailer trailer;
    std::string_view& elf_bytes = f.elf_bytes;
    elf_bytes = file;
    switch (modfile::read_trailer(file, trailer, why)) {
        case modfile::trailer_status::malformed:
            return report(path, -EBADMSG, why);
        case modfile::trailer_status::absent:
            if (!settings().allow_unsigned) return report(path, -ENOKEY, "module is not signed");
            report(path, 0, "module is not signed; loading it anyway (unsigned modules allowed)");
            break;
        case modfile::trailer_status::ok:
            elf_bytes = elf_bytes.substr(0, trailer.elf_size);
            if (int e = check_signature(elf_bytes, trailer, why)) {
                if (!settings().allow_unsigned) return report(path, e, why);
                report(path, 0, why + "; loading it anyway (unsigned modules allowed)");
            }
            break;
    }

    if (int e = modfile::parse(elf_bytes, f.elf, why)) return report(path, e, why);
    const std::string_view* magic = f.elf.info("vermagic");
    if (!magic) return report(path, -ENOEXEC, "no version magic");
    if (*magic != MODULE_VERMAGIC)
        return report(
            path, -ENOEXEC,
            "version magic '" + std::string(*magic) + "' should be '" + MODULE_VERMAGIC + "'");
    return 0;
}

// One accepted module file on its way to going live: what each step of link_and_run finds or
// builds, for the steps after it. On a failure `st` gives back what was built so far.
struct module_link {
    const std::string& path;
    const modfile::elf_object& elf;
    std::string_view elf_bytes;
    load_state st;
    loaded_module& m = *st.module;
    int rec_index = -1;  // section of the module record
    const std::string_view* license = nullptr;
    std::vector<uint32_t> import_address;  // by symbol index; 0 for an unbound weak import
    std::vector<size_t> place;             // by section: offset in its region, or SIZE_MAX
    std::vector<host_export> offered;      // this module's exports, offered once it is live

    module_link(const std::string& p, const accepted_file& f)
        : path(p), elf(f.elf), elf_bytes(f.elf_bytes) {}
    bool placed(size_t index) const { return place[index] != SIZE_MAX; }
    uint8_t* address_of(size_t index) const {
        bool is_init = init_section(elf.sections[index].name);
        return static_cast<uint8_t*>(is_init ? m.init : m.core) + place[index];
    }
};

// Record: the module record section (328 bytes) and the name in it, not loaded yet; the
// license and the aliases.
int check_record(module_link& l) {
    const modfile::elf_object& elf = l.elf;
    l.rec_index = elf.find_section(".gnu.linkonce.this_module");
    if (l.rec_index < 0 || elf.sections[l.rec_index].size != sizeof(module_record) ||
        elf.sections[l.rec_index].type != modfile::sht_progbits ||
        !(elf.sections[l.rec_index].flags & modfile::shf_alloc))
        return report(l.path, -ENOEXEC, "no module record of 328 bytes");
    std::string_view rec_bytes = elf.bytes(elf.sections[l.rec_index], l.elf_bytes);
    std::string_view name_field = rec_bytes.substr(offsetof(module_record, name), MODULE_NAME_SIZE);
    size_t name_end = name_field.find('\0');
    if (name_end == 0 || name_end == std::string_view::npos)
        return report(l.path, -ENOEXEC, "module record name is empty or not terminated");

    loaded_module& m = l.m;
    m.name = std::string(name_field.substr(0, name_end));
    m.path = l.path;
    if (find_module(m.name))
        return report(l.path, -EEXIST, "module " + m.name + " is already loaded");
    l.license = elf.info("license");
    m.gpl = l.license && gpl_compatible(*l.license);
    for (const modfile::modinfo_entry& e : elf.modinfo)
        if (e.key == "alias") m.aliases.emplace_back(e.value);
    return 0;
}

// Imports, bound by name before any memory is set up.
int bind_imports(module_link& l) {
    const modfile::elf_object& elf = l.elf;
    loaded_module& m = l.m;
    l.import_address.assign(elf.symbols.size(), 0);
    for (size_t i = 1; i < elf.symbols.size(); ++i) {
        const modfile::symbol& y = elf.symbols[i];
        if (y.shndx == modfile::shn_common)
            return report(l.path, -ENOEXEC, "common symbol " + std::string(y.name));
        if (y.shndx != modfile::shn_undef) continue;
        const export_entry* e = find_export(std::string(y.name));
        if (!e) {
            if (y.bind == modfile::stb_weak) continue;
            return report(l.path, -ENOENT, "unknown symbol " + std::string(y.name));
        }
        if (e->symbol.gpl_only && !m.gpl)
            return report(l.path, -ENOENT,
                          "symbol " + std::string(y.name) +
                              " is GPL-only and the module's license is '" +
                              std::string(l.license ? *l.license : "") + "'");
        l.import_address[i] = uint32_t(reinterpret_cast<uintptr_t>(e->symbol.address));
        if (e->owner && std::find(m.uses.begin(), m.uses.end(), e->owner) == m.uses.end()) {
            m.uses.push_back(e->owner);
            ++e->owner->users;
        }
    }
    return 0;
}

// Placement: core sections, then init sections in their own region; both regions mapped and
// the sections' bytes copied in.
int place_sections(module_link& l) {
    const modfile::elf_object& elf = l.elf;
    loaded_module& m = l.m;
    l.place.assign(elf.sections.size(), SIZE_MAX);
    for (int pass = 0; pass < 2; ++pass) {
        size_t& size = pass == 0 ? m.core_size : m.init_size;
        for (size_t i = 1; i < elf.sections.size(); ++i) {
            const modfile::section& s = elf.sections[i];
            if (!(s.flags & modfile::shf_alloc) || init_section(s.name) != (pass == 1)) continue;
            const size_t limit = 64u << 20;
            size_t align = s.align ? s.align : 1;
            size = (size + align - 1) / align * align;
            if (s.size > limit || size + s.size > limit)
                return report(l.path, -EFBIG, "module sections exceed 64 MiB");
            l.place[i] = size;
            size += s.size;
        }
    }
    if (!l.placed(l.rec_index) || init_section(elf.sections[l.rec_index].name))
        return report(l.path, -ENOEXEC, "module record is not placed");
    m.core = map_region(m.core_size);
    m.init = map_region(m.init_size);
    if ((m.core_size && !m.core) || (m.init_size && !m.init))
        return report(l.path, -ENOMEM, "cannot map module memory");
    for (size_t i = 1; i < elf.sections.size(); ++i)
        if (l.placed(i) && elf.sections[i].type != modfile::sht_nobits)
            std::memcpy(l.address_of(i), l.elf_bytes.data() + elf.sections[i].offset,
                        elf.sections[i].size);
    return 0;
}

// Relocations of placed sections (types 1 and 2: absolute and PC-relative, addend in place).
int apply_relocations(module_link& l) {
    const modfile::elf_object& elf = l.elf;
    for (const modfile::rel_section& rs : elf.relocations) {
        if (!l.placed(rs.target)) continue;
        uint8_t* target = l.address_of(rs.target);
        for (const modfile::relocation& r : rs.entries) {
            const modfile::symbol& y = elf.symbols[r.symbol];
            uint32_t s;
            if (y.shndx == modfile::shn_undef)
                s = l.import_address[r.symbol];
            else if (y.shndx == modfile::shn_abs)
                s = y.value;
            else if (l.placed(y.shndx))
                s = uint32_t(reinterpret_cast<uintptr_t>(l.address_of(y.shndx))) + y.value;
            else
                return report(l.path, -ENOEXEC,
                              "relocation against unplaced section " +
                                  std::string(elf.sections[y.shndx].name));
            uint8_t* field = target + r.offset;
            uint32_t value;
            std::memcpy(&value, field, 4);
            value += s;
            if (r.type == modfile::r_386_pc32)
                value -= uint32_t(reinterpret_cast<uintptr_t>(field));
            std::memcpy(field, &value, 4);
        }
    }
    return 0;
}

// The placed module record: the host's fields and the module's parameter table.
int fill_record(module_link& l) {
    const modfile::elf_object& elf = l.elf;
    loaded_module& m = l.m;
    m.record = reinterpret_cast<module_record*>(l.address_of(l.rec_index));
    module_record& rec = *m.record;
    rec.state = module_state_loading;
    rec.core_base = m.core;
    rec.core_size = uint32_t(m.core_size);
    rec.init_base = m.init;
    rec.init_size = uint32_t(m.init_size);
    rec.users = 0;
    rec.gpl_compatible = m.gpl;
    int param_index = elf.find_section("__param");
    if (param_index >= 0 && l.placed(param_index)) {
        if (elf.sections[param_index].size % sizeof(param_record))
            return report(l.path, -ENOEXEC, "__param is not a whole number of records");
        rec.params = reinterpret_cast<const param_record*>(l.address_of(param_index));
        rec.param_count = elf.sections[param_index].size / sizeof(param_record);
    }
    return 0;
}

// Parameters from the load arguments ("name=value", or "name" alone), through each
// parameter's operations.
int set_parameters(module_link& l, const std::vector<std::string>& args) {
    const loaded_module& m = l.m;
    const module_record& rec = *m.record;
    for (const std::string& arg : args) {
        size_t eq = arg.find('=');
        std::string key = arg.substr(0, eq);
        const char* value = eq == std::string::npos ? nullptr : arg.c_str() + eq + 1;
        const param_record* p = nullptr;
        for (uint32_t i = 0; i < rec.param_count; ++i) {
            const param_record& c = rec.params[i];
            if (!string_inside(c.name, m.core, m.core_size))
                return report(l.path, -ENOEXEC, "parameter record with a bad name pointer");
            if (key == c.name) p = &c;
        }
        if (!p) return report(l.path, -ENOENT, "unknown parameter '" + key + "'");
        if (!p->ops || !p->ops->set)
            return report(l.path, -EINVAL, "parameter '" + key + "' has no operations");
        if (int e = p->ops->set(value, p))
            return report(
                l.path, e,
                "bad value '" + std::string(value ? value : "") + "' for parameter '" + key + "'");
    }
    return 0;
}

// Exports of this module, checked now and offered once it is live.
int collect_exports(module_link& l) {
    const modfile::elf_object& elf = l.elf;
    const loaded_module& m = l.m;
    for (const char* sec : {"__ksymtab", "__ksymtab_gpl"}) {
        int k = elf.find_section(sec);
        if (k < 0 || !l.placed(k)) continue;
        if (elf.sections[k].size % sizeof(export_record))
            return report(l.path, -ENOEXEC, std::string(sec) + " is not a whole number of records");
        auto* e = reinterpret_cast<const export_record*>(l.address_of(k));
        for (size_t i = 0; i < elf.sections[k].size / sizeof(export_record); ++i) {
            if (!string_inside(e[i].name, m.core, m.core_size))
                return report(l.path, -ENOEXEC, "export record with a bad name pointer");
            l.offered.push_back({e[i].name, const_cast<void*>(e[i].value),
                                 std::string_view(sec) == "__ksymtab_gpl"});
            if (find_export(e[i].name))
                return report(l.path, -EEXIST,
                              "exports " + std::string(e[i].name) + ", which is exported already");
        }
    }
    return 0;
}

// Init: the module joins the list, its init entry runs; on success it goes live, its exports
// are offered and its init region is closed.
int run_init(module_link& l, std::string* loaded_name) {
    module_record& rec = *l.m.record;
    auto init = reinterpret_cast<init_entry>(rec.init);
    loaded_module* live = l.st.module.get();
    modules.push_back(std::move(l.st.module));
    rec.state = module_state_initialising;
    int result = init ? init() : 0;
    if (result < 0) {
        l.st.module = std::move(modules.back());
        modules.pop_back();
        return report(
            l.path, result,
            std::string("init failed: ") + std::to_string(result) + " " + host_errno_name(result));
    }
    if (result > 0)
        report(l.path, 0, "init returned " + std::to_string(result) + "; taken as success");
    rec.state = module_state_live;
    for (const host_export& x : l.offered) add_module_export(x, live);
    // The init region is no longer needed; keep its addresses reserved so a stale call faults.
    if (live->init) mprotect(live->init, page_round(live->init_size), PROT_NONE);
    if (loaded_name) *loaded_name = live->name;
    return 0;
}

// Links and runs an accepted module file, step by step; the first step that fails ends the
// load and gives back what the steps before it built.
int link_and_run(const std::string& path, const accepted_file& f,
                 const std::vector<std::string>& args, std::string* loaded_name) {
    module_link l(path, f);
    if (int e = check_record(l)) return e;
    if (int e = bind_imports(l)) return e;
    if (int e = place_sections(l)) return e;
    if (int e = apply_relocations(l)) return e;
    if (int e = fill_record(l)) return e;
    if (int e = set_parameters(l, args)) return e;
    if (int e = collect_exports(l)) return e;
    return run_init(l, loaded_name);
}

int do_load(const std::string& path, const std::vector<std::string>& args,
            std::string* loaded_name) {
    accepted_file f;
    if (int e = accept_file(path, f)) return e;
    return link_and_run(path, f, args, loaded_name);
}

int do_unload(loaded_module* m) {
    auto exit = reinterpret_cast<exit_entry>(m->record->exit);
    m->record->state = module_state_exiting;
    if (exit) exit();
    remove_module_exports(m);
    for (loaded_module* used : m->uses) --used->users;
    unmap_region(m->core, m->core_size);
    unmap_region(m->init, m->init_size);
    modules.remove_if([m](const std::unique_ptr<loaded_module>& p) { return p.get() == m; });
    return 0;
}

// The first module file in the module directory (by name) whose .modinfo carries an alias
// matching `alias`, in `found`; empty when none does. 0, or a negative error number, reported,
// when the directory cannot be read.
int find_by_alias(const std::string& alias, std::string& found) {
    found.clear();
    const std::string& folder = settings().module_dir;
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        int err = errno;
        return report(alias, -err,
                      err == ENOENT
                          ? "module folder " + folder + " does not exist"
                          : "module folder " + folder + " cannot be read: " + std::strerror(err));
    }
    std::vector<std::string> names;
    while (dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        if (name.size() >= 4 && name.compare(name.size() - 3, 3, ".ko") == 0) names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());  // the same choice every time when several match
    for (const std::string& name : names) {
        std::string path = folder + "/" + name, file, why;
        if (read_regular_file(path, file, why) != 0) continue;
        modfile::signature_trailer t;
        std::string_view elf = file;
        if (modfile::read_trailer(file, t, why) == modfile::trailer_status::ok)
            elf = elf.substr(0, t.elf_size);
        modfile::elf_object obj;
        if (modfile::parse(elf, obj, why) != 0) continue;
        for (const modfile::modinfo_entry& e : obj.modinfo)
            if (e.key == "alias" && fnmatch(std::string(e.value).c_str(), alias.c_str(), 0) == 0)
                found = path;
        if (!found.empty()) break;
    }
    return 0;
}

// A name a `depends` entry may give: letters, digits, '_' and '-', nothing else (no '/' and no
// '.', so the module directory's path stays the only way to the file), not empty.
bool plain_module_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-'))
            return false;
    return true;
}

// Loads the module file at `path` after the modules its `depends` names, from the module
// directory. The file's signature is checked and every entry found a plain module name before
// any other module is loaded.
int load_with_depends(const std::string& path, int depth) {
    if (depth > 16) return report(path, -ELOOP, "module dependencies nest too deep");
    accepted_file f;
    if (int e = accept_file(path, f)) return e;
    std::vector<std::string> needed;
    const std::string_view* deps = f.elf.info("depends");
    if (deps && !deps->empty()) {
        for (size_t start = 0;;) {
            size_t comma = deps->find(',', start);
            std::string_view dep = deps->substr(start, comma - start);
            if (!plain_module_name(dep))
                return report(path, -ENOEXEC,
                              "depends entry '" + std::string(dep) + "' is not a module name");
            needed.emplace_back(dep);
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    for (const std::string& dep : needed) {
        if (find_module(dep)) continue;
        const std::string& folder = settings().module_dir;
        std::string dep_path = folder + "/" + dep + ".ko";
        struct stat st;
        if (stat(dep_path.c_str(), &st) != 0 && errno == ENOENT)
            return report(path, -ENOENT,
                          "needs module " + dep + ", which is missing: " + folder + " has no " +
                              dep + ".ko");
        if (int e = load_with_depends(dep_path, depth + 1))
            return report(path, e, "needs module " + dep + ", which did not load");
    }
    return link_and_run(path, f, {}, nullptr);
}

}  // namespace

linker_settings& settings() {
    static linker_settings s;
    return s;
}

int load_module(const std::string& path, const std::vector<std::string>& args,
                std::string* loaded_name) {
    std::lock_guard<std::recursive_mutex> guard(linker_lock);
    return do_load(path, args, loaded_name);
}

int unload_module(const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(linker_lock);
    loaded_module* m = find_module(name);
    if (!m || m->record->state != module_state_live)
        return report(name, -ENOENT, "module is not loaded");
    if (m->users > 0)
        return report(name, -EBUSY,
                      "module is in use by " + std::to_string(m->users) + " module(s)");
    if (!m->record->exit && m->record->init)
        return report(name, -EBUSY, "module has no exit entry and cannot be unloaded");
    return do_unload(m);
}

void unload_all_modules() {
    std::lock_guard<std::recursive_mutex> guard(linker_lock);
    while (!modules.empty()) do_unload(modules.back().get());
}

int host_request_module(const char* alias) {
    std::lock_guard<std::recursive_mutex> guard(linker_lock);
    for (auto& m : modules)
        for (const std::string& a : m->aliases)
            if (fnmatch(a.c_str(), alias, 0) == 0) return 0;
    std::string path;
    if (int err = find_by_alias(alias, path)) return err;
    if (path.empty())
        return report(alias, -ENOENT, "no module in " + settings().module_dir + " has this alias");
    return load_with_depends(path, 0);
}

int read_module_param(const std::string& module, const std::string& param, std::string& out) {
    std::lock_guard<std::recursive_mutex> guard(linker_lock);
    loaded_module* m = find_module(module);
    if (!m) return report(module, -ENOENT, "module is not loaded");
    for (uint32_t i = 0; i < m->record->param_count; ++i) {
        const param_record& p = m->record->params[i];
        if (param != p.name) continue;
        if (!(p.permissions & 0444) && !settings().read_hidden_params) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", unsigned(p.permissions));
            return report(module, -EACCES,
                          "parameter '" + param + "' is not readable after loading (permissions " +
                              mode + ")");
        }
        if (!p.ops || !p.ops->get)
            return report(module, -EINVAL, "parameter '" + param + "' cannot be read");
        char buffer[4096];
        int n = p.ops->get(buffer, &p);
        if (n < 0)
            return report(module, n,
                          "reading parameter '" + param + "' failed: " + std::to_string(n) + " " +
                              host_errno_name(n));
        out.assign(buffer, size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1);
        return 0;
    }
    return report(module, -ENOENT, "no parameter '" + param + "'");
}

std::vector<module_summary> list_modules() {
    std::lock_guard<std::recursive_mutex> guard(linker_lock);
    std::vector<module_summary> out;
    for (auto& m : modules) {
        const char* state = m->record->state == module_state_live           ? "live"
                            : m->record->state == module_state_initialising ? "initialising"
                            : m->record->state == module_state_exiting      ? "exiting"
                                                                            : "loading";
        out.push_back({m->name, m->core_size, m->users, state});
    }
    return out;
}
