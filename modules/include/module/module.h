#pragma once
// What a module source needs to declare itself: metadata strings (.modinfo), parameters
// (__param), the init and exit entries, and symbols offered to later modules.
//
// Module sources are freestanding C++ built by add_kernel_module(): -mregparm=3, no
// exceptions, no RTTI, source order kept. Write every routine and table inside extern "C" so
// the symbol table carries its plain name. The build turns every defined global except
// `__this_module`, `init_module` and `cleanup_module` into a local symbol and relocates every
// reference inside the module through the section symbol plus offset, so definitions may be
// plain or static. A static function inside extern "C" keeps its plain name; a static (or
// namespace-scope const) object gets a mangled one unless MODULE_SYMBOL names it:
//   static int numdummies MODULE_SYMBOL(numdummies) = 1;
//   static const net_ops dummy_netdev_ops MODULE_SYMBOL(dummy_netdev_ops) = {...};
//
// Metadata entries land in .modinfo in the order they stand in the source, ahead of the ones the
// build generates (srcversion, depends, intree, vermagic).

#include "module/layout.h"

#define MODULE_SYMBOL(name) __asm__(#name)

#define MODULE_CONCAT_(a, b) a##b
#define MODULE_CONCAT(a, b) MODULE_CONCAT_(a, b)
#define MODULE_STRING_(x) #x
#define MODULE_STRING(x) MODULE_STRING_(x)

// One "key=value" metadata string; `id` makes its (local) symbol name unique.
#define MODULE_INFO_ID_(key, text, id)                                                     \
    static const char MODULE_CONCAT(module_info_##key##_,                                  \
                                    id)[] __asm__("__modinfo_" #key "_" MODULE_STRING(id)) \
        __attribute__((section(".modinfo"), used, aligned(1))) = text
#define MODULE_INFO_ID(key, text, id) MODULE_INFO_ID_(key, text, id)
#define MODULE_INFO(key, value) MODULE_INFO_ID(key, #key "=" value, __COUNTER__)

#define MODULE_LICENSE(text) MODULE_INFO(license, text)
#define MODULE_ALIAS(text) MODULE_INFO(alias, text)
#define MODULE_VERSION(text) MODULE_INFO(version, text)
#define MODULE_AUTHOR(text) MODULE_INFO(author, text)
#define MODULE_DESCRIPTION(text) MODULE_INFO(description, text)
// "parm=name:text"; put it before MODULE_PARAM to get parm ahead of parmtype.
#define MODULE_PARM_DESC(name, text) MODULE_INFO_ID(parm, "parm=" #name ":" text, __COUNTER__)

// Parameter kinds: the variable's type and the host's operations for it.
typedef int param_type_int;
typedef unsigned int param_type_uint;
typedef bool param_type_bool;
extern "C" {
extern const param_operations param_ops_int;
extern const param_operations param_ops_uint;
extern const param_operations param_ops_bool;
}

// MODULE_PARAM(variable, int|uint|bool, permissions): `variable` (defined before) becomes the
// load parameter of the same name. Emits the name string `__param_str_<variable>` (.rodata),
// the record `__param_<variable>` (__param) and "parmtype=<variable>:<kind>" (.modinfo).
#define MODULE_PARAM(variable, kind, permissions)                                              \
    static_assert(__is_same(decltype(variable), param_type_##kind),                            \
                  "parameter " #variable " is not of kind " #kind);                            \
    static const char module_param_name_##variable[] __asm__("__param_str_" #variable) =       \
        #variable;                                                                             \
    static const param_record module_param_##variable __asm__("__param_" #variable)            \
        __attribute__((section("__param"), used, aligned(4))) = {module_param_name_##variable, \
                                                                 &param_ops_##kind,            \
                                                                 (permissions),                \
                                                                 -1,                           \
                                                                 0,                            \
                                                                 (void*)&(variable)};          \
    MODULE_INFO_ID(parmtype, "parmtype=" #variable ":" #kind, __COUNTER__)

// Code needed only until init has returned, and code run only at unload.
#define INIT_TEXT __attribute__((section(".init.text")))
#define EXIT_TEXT __attribute__((section(".exit.text")))

// MODULE_INIT(fn): `fn` (int fn(void), C linkage, defined above) becomes the init entry,
// second name `init_module`. MODULE_EXIT(fn): void fn(void) becomes the exit entry,
// second name `cleanup_module`.
#define MODULE_INIT(fn)                                                          \
    static_assert(__is_same(decltype(fn), int(void)), #fn " must be int(void)"); \
    extern "C" int init_module(void) __attribute__((alias(#fn), copy(fn)))
#define MODULE_EXIT(fn)                                                            \
    static_assert(__is_same(decltype(fn), void(void)), #fn " must be void(void)"); \
    extern "C" void cleanup_module(void) __attribute__((alias(#fn), copy(fn)))

// Offers `symbol` to modules loaded after this one; the GPL form binds only into modules
// with a GPL-compatible license.
#define EXPORT_SYMBOL_IN_(symbol, where)                                             \
    static const char module_export_name_##symbol[] __asm__("__kstrtab_" #symbol)    \
        __attribute__((section("__ksymtab_strings"), used, aligned(1))) = #symbol;   \
    static const export_record module_export_##symbol __asm__("__ksymtab_" #symbol)  \
        __attribute__((section(where), used, aligned(4))) = {(const void*)&(symbol), \
                                                             module_export_name_##symbol}
#define EXPORT_SYMBOL(symbol) EXPORT_SYMBOL_IN_(symbol, "__ksymtab")
#define EXPORT_SYMBOL_GPL(symbol) EXPORT_SYMBOL_IN_(symbol, "__ksymtab_gpl")
