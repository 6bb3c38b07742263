// Generic routines the host offers every module: memory and string helpers (the compiler may
// call memcpy and memset on its own), a bitmap search, random bytes, a reschedule point and
// console output.
#include <sched.h>
#include <sys/random.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "host_api.h"
#include "random_queue.h"

namespace {

std::mutex random_lock;
std::deque<uint8_t>& queued_random() {
    static std::deque<uint8_t> q;
    return q;
}

}  // namespace

void queue_random_bytes(const uint8_t* bytes, size_t count) {
    std::lock_guard<std::mutex> guard(random_lock);
    queued_random().insert(queued_random().end(), bytes, bytes + count);
}

extern "C" {

host_abi static void* lib_memcpy(void* to, const void* from, size_t n) {
    return memcpy(to, from, n);
}
host_abi static void* lib_memmove(void* to, const void* from, size_t n) {
    return memmove(to, from, n);
}
host_abi static void* lib_memset(void* to, int c, size_t n) { return memset(to, c, n); }
host_abi static int lib_memcmp(const void* a, const void* b, size_t n) { return memcmp(a, b, n); }
host_abi static size_t lib_strlen(const char* s) { return strlen(s); }
host_abi static int lib_strcmp(const char* a, const char* b) { return strcmp(a, b); }

// Copies at most size - 1 characters and terminates when size is not 0; returns strlen(from).
host_abi static size_t lib_strlcpy(char* to, const char* from, size_t size) {
    size_t len = strlen(from);
    if (size) {
        size_t n = len < size - 1 ? len : size - 1;
        memcpy(to, from, n);
        to[n] = '\0';
    }
    return len;
}

// Index of the first set bit at or after `offset` in a bitmap of `size` bits, or `size`.
host_abi static unsigned long lib_find_next_bit(const unsigned long* bits, unsigned long size,
                                                unsigned long offset) {
    const unsigned long word_bits = 8 * sizeof(unsigned long);
    for (unsigned long i = offset; i < size; ++i)
        if (bits[i / word_bits] >> (i % word_bits) & 1) return i;
    return size;
}

// Bytes queued by the "random" command come first (tests make addresses predictable that way),
// then the system's random source.
host_abi static void lib_get_random_bytes(void* buffer, int count) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t n = count > 0 ? size_t(count) : 0;
    {
        std::lock_guard<std::mutex> guard(random_lock);
        while (n && !queued_random().empty()) {
            *out++ = queued_random().front();
            queued_random().pop_front();
            --n;
        }
    }
    while (n) {
        ssize_t got = getrandom(out, n, 0);
        if (got <= 0) continue;
        out += got;
        n -= size_t(got);
    }
}

host_abi static int lib_cond_resched(void) {
    sched_yield();
    return 0;
}

// Variadic: arguments on the stack whatever the convention. A leading level marker (SOH and a
// digit) is dropped.
static int lib_printk(const char* format, ...) {
    if (format[0] == '\001' && format[1]) format += 2;
    va_list args;
    va_start(args, format);
    int n = std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
    return n;
}

host_abi static void* lib_kmalloc(size_t size, unsigned flags) {
    return flags & 0x8000 ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
}
host_abi static void lib_kfree(const void* p) { free(const_cast<void*>(p)); }

}  // extern "C"

namespace {

const host_export library_exports[] = {
    {"memcpy", (void*)lib_memcpy, false},
    {"memmove", (void*)lib_memmove, false},
    {"memset", (void*)lib_memset, false},
    {"memcmp", (void*)lib_memcmp, false},
    {"strlen", (void*)lib_strlen, false},
    {"strcmp", (void*)lib_strcmp, false},
    {"strlcpy", (void*)lib_strlcpy, false},
    {"find_next_bit", (void*)lib_find_next_bit, false},
    {"get_random_bytes", (void*)lib_get_random_bytes, false},
    {"_cond_resched", (void*)lib_cond_resched, false},
    {"printk", (void*)lib_printk, false},
    {"kmalloc", (void*)lib_kmalloc, false},
    {"kfree", (void*)lib_kfree, false},
};
host_registration library_registration(library_exports);

}  // namespace
