// Parameter operations the host offers (param_ops_int, param_ops_uint, param_ops_bool).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "host_api.h"
#include "module/layout.h"

namespace {

// Parses a whole number (base prefix allowed, one trailing newline tolerated) into [low, high].
int parse_number(const char* text, long long low, long long high, long long& out) {
    // A null or empty value is refused here, before strtoll, so that an empty parameter is never
    // read as 0.
    if (!text || !*text) return -EINVAL;
    // errno is cleared because strtoll sets it only on overflow; a leftover ERANGE from an earlier
    // call would otherwise refuse a valid number.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "0x1f" is 31, "017" is 15 and "17" is 17.
    long long v = std::strtoll(text, &end, 0);
    // The value is refused when no digit was read or when anything follows except one final
    // newline, so "5\n" passes while "5 " and "5\n\n" fail.
    if (end == text || (*end && !(end[0] == '\n' && !end[1]))) return -EINVAL;
    // A number outside [low, high] gives -ERANGE rather than -EINVAL; for example "4294967296"
    // against UINT_MAX is refused this way.
    if (errno == ERANGE || v < low || v > high) return -ERANGE;
    // `out` is written only on success, so a caller's variable keeps its old value on any error.
    out = v;
    return 0;
}

}  // namespace

extern "C" {

host_abi static int param_set_int(const char* value, const param_record* p) {
    long long v;
    // Parsing against the int range keeps the narrowing cast below exact; on error the parameter
    // keeps its old value.
    int err = parse_number(value, INT_MIN, INT_MAX, v);
    if (err == 0) *static_cast<int*>(p->variable) = int(v);
    return err;
}
host_abi static int param_get_int(char* buffer, const param_record* p) {
    // The caller's buffer is taken to hold 4096 bytes; the result is snprintf's character count.
    return std::snprintf(buffer, 4096, "%d", *static_cast<int*>(p->variable));
}

host_abi static int param_set_uint(const char* value, const param_record* p) {
    long long v;
    // Only a leading '-' is caught here, so "-1" and "-0" give -EINVAL; without this check "-0"
    // would parse to 0 and be accepted.
    if (value && *value == '-') return -EINVAL;
    int err = parse_number(value, 0, UINT_MAX, v);
    if (err == 0) *static_cast<unsigned*>(p->variable) = unsigned(v);
    return err;
}
host_abi static int param_get_uint(char* buffer, const param_record* p) {
    return std::snprintf(buffer, 4096, "%u", *static_cast<unsigned*>(p->variable));
}

// No value (the bare name) means true; otherwise the first character decides.
host_abi static int param_set_bool(const char* value, const param_record* p) {
    // Only one of y, Y, 1, n, N or 0 is accepted, with at most a newline after it; "yes" and an
    // empty string give -EINVAL.
    bool v;
    if (!value)
        v = true;
    else if ((value[0] == 'y' || value[0] == 'Y' || value[0] == '1') &&
             (!value[1] || value[1] == '\n'))
        v = true;
    else if ((value[0] == 'n' || value[0] == 'N' || value[0] == '0') &&
             (!value[1] || value[1] == '\n'))
        v = false;
    else
        return -EINVAL;
    *static_cast<bool*>(p->variable) = v;
    return 0;
}
host_abi static int param_get_bool(char* buffer, const param_record* p) {
    return std::snprintf(buffer, 4096, "%c", *static_cast<bool*>(p->variable) ? 'Y' : 'N');
}

const param_operations param_ops_int = {0, param_set_int, param_get_int, nullptr};
const param_operations param_ops_uint = {0, param_set_uint, param_get_uint, nullptr};
const param_operations param_ops_bool = {1, param_set_bool, param_get_bool, nullptr};

}  // extern "C"

namespace {

// Each operation record is exported under its name, and param_registration below is built from
// this table.
const host_export param_exports[] = {
    {"param_ops_int", (void*)&param_ops_int, false},
    {"param_ops_uint", (void*)&param_ops_uint, false},
    {"param_ops_bool", (void*)&param_ops_bool, false},
};
host_registration param_registration(param_exports);

}  // namespace
