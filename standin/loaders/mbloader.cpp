// A 32-bit boot-protocol loader for tests, started by a multiboot loader (QEMU's -kernel) with
// the boot image as its first module and, optionally, an initial RAM disk as its second. It
// builds a boot-parameter record the way a boot loader does, puts the image's protected-mode
// part at the load address and enters its 32-bit entry with ESI = the record.
//
// Its command line (words before "--"; the first word is the loader's own file name):
//   load=ADDR      load address of the protected-mode part (default 0x100000): below the
//                  loader, or above it and its modules
//   keep_segments  set KEEP_SEGMENTS and enter with data selector 0x20 and IF, DF set
//   sentinel       copy the header from image offset 0x1ef (the two 0xff bytes come along) and
//                  plant nonzero bytes in the stale ranges and the kept gaps
//   plant          plant those bytes but copy the header from 0x1f1 (sentinel stays 0)
//   align=N        kernel_alignment in the record (0 included), instead of the image's
//   setup_data     chain two setup_data records from the header
//   fill=START-END fill [START, END) with the planted byte before the image is loaded, so that
//                  a test can see what the image wrote there
// Everything after "--" is the kernel command line. Errors go to COM1 as "mbloader: ..." and
// end the emulator through the debug-exit port with the loader-error code.
#include <stddef.h>
#include <stdint.h>

#include <boot/boot_params.h>

#include "debug_exit.h"
#include "machine.h"
#include "multiboot.h"
#include "serial.h"
#include "../kernel/record_ranges.h"

extern "C" {
[[noreturn]] void mbloader_main(uint32_t magic, const multiboot_info* mbi);
[[noreturn]] void enter_entry32(uint32_t entry, uint32_t record, uint32_t data_selector,
                                uint32_t eflags);
extern uint8_t mbloader_end[];
void* memset(void* d, int c, size_t n);
void* memcpy(void* d, const void* s, size_t n);
}

namespace {

constexpr uint32_t default_load = 0x100000;
constexpr uint8_t loader_type_undefined = 0xff;
constexpr uint32_t header_end_max = boot::header_image_offset + sizeof(boot::setup_header);
// The header's jump (EB rel8) ends here; rel8 counts from this offset.
constexpr uint32_t header_jump_end = boot::header_image_offset +
                                     offsetof(boot::setup_header, jump) +
                                     sizeof(boot::setup_header::jump);
constexpr uint32_t eflags_reserved = 0x2, eflags_if = 0x200, eflags_df = 0x400;

struct options {
    uint32_t load = default_load;
    uint32_t align = 0;
    bool align_given = false;
    bool keep_segments = false;
    bool sentinel = false;
    bool plant = false;
    bool setup_data = false;
    uint32_t fill_start = 0, fill_end = 0;
    const char* kernel_cmdline = "";
};

alignas(4096) boot::boot_params record;
// Room for every command line that can reach the loader: it comes in one argument to QEMU
// (-append), which the host's kernel limits to 32 pages, the loader's own words included. So
// the kernel, not the loader, meets an overlong one and cuts it; should a longer one come
// anyway, it is refused rather than cut.
char kernel_cmdline[32 * 4096];
struct __attribute__((packed)) extra_records {
    boot::setup_data e820_head;
    boot::e820_entry e820_row;
    boot::setup_data other_head;
    uint8_t other[5];
} setup_records;

void serial_puts(const char* s) {
    while (*s) serial_put(nullptr, *s++);
}

void serial_hex(uint32_t v) {
    serial_puts("0x");
    for (int shift = 28; shift >= 0; shift -= 4)
        serial_put(nullptr, "0123456789abcdef"[(v >> shift) & 0xf]);
}

// Ends the line an error message began and the run with the loader-error code.
[[noreturn]] void end_with_loader_error() {
    serial_puts("\n");
    port_out8(DEBUG_EXIT_PORT, DEBUG_EXIT_LOADER_ERROR);
    halt_forever();
}

[[noreturn]] void fail(const char* what, uint32_t value = 0, bool show_value = false) {
    serial_puts("mbloader: ");
    serial_puts(what);
    if (show_value) {
        serial_put(nullptr, ' ');
        serial_hex(value);
    }
    end_with_loader_error();
}

// An option the loader cannot take: "mbloader: WHAT OPTION", the option's word (w, n bytes, not
// NUL-terminated) as given, so that the message says which of several it was.
[[noreturn]] void fail_option(const char* what, const char* w, size_t n) {
    serial_puts("mbloader: ");
    serial_puts(what);
    serial_put(nullptr, ' ');
    for (size_t i = 0; i < n; i++) serial_put(nullptr, w[i]);
    end_with_loader_error();
}

bool word_is(const char* w, size_t n, const char* s) {
    size_t i = 0;
    for (; i < n && s[i] && w[i] == s[i]; i++) {
    }
    return i == n && s[i] == 0;
}

bool word_has_prefix(const char* w, size_t n, const char* prefix, const char** value) {
    size_t i = 0;
    for (; prefix[i]; i++)
        if (i >= n || w[i] != prefix[i]) return false;
    *value = w + i;
    return true;
}

// The number s[0, n) of the option word w (n_w bytes), decimal or 0x-prefixed hex.
uint32_t parse_number(const char* s, size_t n, const char* w, size_t n_w) {
    uint32_t v = 0, base = 10;
    size_t i = 0;
    if (n > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i == n) fail_option("number expected in option", w, n_w);
    for (; i < n; i++) {
        char c = s[i];
        uint32_t d = c >= '0' && c <= '9'   ? c - '0'
                     : c >= 'a' && c <= 'f' ? c - 'a' + 10
                     : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                            : 99;
        if (d >= base) fail_option("bad number in option", w, n_w);
        if (v > (0xffffffffu - d) / base) fail_option("number past 32 bits in option", w, n_w);
        v = v * base + d;
    }
    return v;
}

options parse_options(const char* s) {
    options o;
    bool first = true;
    while (*s) {
        while (*s == ' ') s++;
        if (!*s) break;
        const char* w = s;
        while (*s && *s != ' ') s++;
        size_t n = static_cast<size_t>(s - w);
        const char* value;
        if (word_is(w, n, "--")) {
            o.kernel_cmdline = *s ? s + 1 : s;
            break;
        } else if (first) {
            // the loader's own file name
        } else if (word_has_prefix(w, n, "load=", &value)) {
            o.load = parse_number(value, n - 5, w, n);
        } else if (word_has_prefix(w, n, "align=", &value)) {
            o.align = parse_number(value, n - 6, w, n);
            o.align_given = true;
        } else if (word_is(w, n, "keep_segments")) {
            o.keep_segments = true;
        } else if (word_is(w, n, "sentinel")) {
            o.sentinel = true;
        } else if (word_is(w, n, "plant")) {
            o.plant = true;
        } else if (word_is(w, n, "setup_data")) {
            o.setup_data = true;
        } else if (word_has_prefix(w, n, "fill=", &value)) {
            size_t len = n - 5, dash = 0;
            while (dash < len && value[dash] != '-') dash++;
            if (dash == len) fail("fill= wants START-END");
            o.fill_start = parse_number(value, dash, w, n);
            o.fill_end = parse_number(value + dash + 1, len - dash - 1, w, n);
            if (o.fill_end <= o.fill_start) fail("fill= wants START below END");
        } else {
            fail_option("unknown option", w, n);
        }
        first = false;
    }
    return o;
}

// Memory the loader may hand to the image: [start, end).
struct span {
    uint64_t start, end;
    bool holds(uint64_t from, uint64_t to) const { return from >= start && to <= end; }
};

void plant_ranges(uint8_t* rec) {
    for (const boot::byte_range& r : boot::stale_ranges)
        if (r.offset != offsetof(boot::boot_params, sentinel))
            memset(rec + r.offset, planted_byte, r.length);
    for (const boot::byte_range& r : kept_gaps) memset(rec + r.offset, planted_byte, r.length);
}

void fill_screen(boot::screen_info& s) {
    uintptr_t bda_cursor_address = 0x450;  // BIOS data area: page 0 cursor column, row
    asm("" : "+r"(bda_cursor_address));
    const volatile uint8_t* bda_cursor =
        reinterpret_cast<const volatile uint8_t*>(bda_cursor_address);
    s.cursor_col = bda_cursor[0];
    s.cursor_row = bda_cursor[1];
    s.video_page = 0;
    s.video_mode = 3;
    s.video_cols = 80;
    s.video_lines = 25;
    s.font_height = 16;
    s.video_type = boot::VIDEO_TYPE_VGA;
}

void fill_e820(boot::boot_params& rec, const multiboot_info& mbi) {
    if (mbi.flags & mbi_flag_mem) rec.alt_mem_k = mbi.mem_upper;
    if (!(mbi.flags & mbi_flag_mmap)) return;
    uint32_t p = mbi.mmap_addr, end = mbi.mmap_addr + mbi.mmap_length;
    unsigned n = 0;
    while (p + sizeof(multiboot_mmap_entry) <= end && n < boot::e820_max_entries) {
        const auto* e = reinterpret_cast<const multiboot_mmap_entry*>(p);
        rec.e820_map[n].addr = e->addr;
        rec.e820_map[n].size = e->len;
        rec.e820_map[n].type = e->type;
        n++;
        p += e->size + 4;
    }
    rec.e820_entries = static_cast<uint8_t>(n);
}

uint32_t chain_setup_data() {
    setup_records.e820_head.next = reinterpret_cast<uintptr_t>(&setup_records.other_head);
    setup_records.e820_head.type = boot::SETUP_E820_EXT;
    setup_records.e820_head.len = sizeof setup_records.e820_row;
    setup_records.e820_row = {0x100000000ull, 0x10000000ull, boot::E820_RESERVED};
    setup_records.other_head.next = 0;
    setup_records.other_head.type = 0x100;
    setup_records.other_head.len = sizeof setup_records.other;
    memcpy(setup_records.other, "tests", sizeof setup_records.other);
    return reinterpret_cast<uintptr_t>(&setup_records.e820_head);
}

}  // namespace

extern "C" void* memset(void* d, int c, size_t n) {
    auto* p = static_cast<uint8_t*>(d);
    while (n--) *p++ = static_cast<uint8_t>(c);
    return d;
}

extern "C" void* memcpy(void* d, const void* s, size_t n) {
    auto* p = static_cast<uint8_t*>(d);
    const auto* q = static_cast<const uint8_t*>(s);
    if (p <= q) {
        while (n--) *p++ = *q++;
    } else {
        while (n--) p[n] = q[n];
    }
    return d;
}

void mbloader_main(uint32_t magic, const multiboot_info* mbi) {
    if (magic != multiboot_boot_magic)
        fail("not started by a multiboot loader, magic", magic, true);
    options opt = parse_options(
        (mbi->flags & mbi_flag_cmdline) ? reinterpret_cast<const char*>(mbi->cmdline) : "");
    if (!(mbi->flags & mbi_flag_mods) || mbi->mods_count == 0) fail("no image module given");
    const auto* mods = reinterpret_cast<const multiboot_module*>(mbi->mods_addr);

    const uint8_t* image = reinterpret_cast<const uint8_t*>(mods[0].mod_start);
    uint32_t image_size = mods[0].mod_end - mods[0].mod_start;
    if (image_size < header_end_max) fail("image too short", image_size, true);
    const auto* hdr =
        reinterpret_cast<const boot::setup_header*>(image + boot::header_image_offset);
    if (hdr->header != boot::header_magic) fail("image has no boot-protocol header");
    uint32_t setup_sects = hdr->setup_sects ? hdr->setup_sects : 4;
    uint32_t pm_offset = (setup_sects + 1) * 512;
    if (pm_offset >= image_size) fail("image ends inside its real-mode part");
    uint32_t pm_size = image_size - pm_offset;

    uint32_t init_size = hdr->init_size;
    uint32_t lowest_module = mods[0].mod_start;
    for (uint32_t i = 1; i < mbi->mods_count; i++)
        if (mods[i].mod_start < lowest_module) lowest_module = mods[i].mod_start;
    uint32_t limit =
        reinterpret_cast<uintptr_t>(&record) < lowest_module ? 0x4000000 : lowest_module;
    // Free memory: below the loader, and above the loader and its modules up to the end of the
    // memory that begins at 1 MiB.
    const span below{0x100000, limit};
    span above{reinterpret_cast<uintptr_t>(mbloader_end), 0};
    for (uint32_t i = 0; i < mbi->mods_count; i++)
        if (mods[i].mod_end > above.start) above.start = mods[i].mod_end;
    if (mbi->flags & mbi_flag_mem) above.end = 0x100000 + uint64_t{mbi->mem_upper} * 1024;
    // Below the loader, the image's whole working area must stay clear of it; above, only the
    // loaded part must fit, as nothing of the loader's lies higher.
    const uint64_t work_end =
        uint64_t{opt.load} + init_size + (opt.align_given ? opt.align : hdr->kernel_alignment);
    if (!below.holds(opt.load, uint64_t{opt.load} + pm_size) || work_end > below.end) {
        if (!above.holds(opt.load, uint64_t{opt.load} + pm_size))
            fail("load address leaves no room for the image", opt.load, true);
    }
    if (opt.fill_end && !below.holds(opt.fill_start, opt.fill_end) &&
        !above.holds(opt.fill_start, opt.fill_end))
        fail("fill= reaches the loader, its modules or beyond memory", opt.fill_start, true);

    // The record, as a boot loader builds it: zeroed, header copied from the image, then the
    // loader's own fields.
    auto* rec_bytes = reinterpret_cast<uint8_t*>(&record);
    memset(&record, 0, sizeof record);
    if (opt.sentinel || opt.plant) plant_ranges(rec_bytes);
    // The header reaches as far as its jump leads; the record's sentinel byte sits at the same
    // offset as in the image.
    uint32_t header_end = header_jump_end + hdr->jump[1];
    if (header_end > header_end_max) header_end = header_end_max;
    uint32_t header_start =
        opt.sentinel ? offsetof(boot::boot_params, sentinel) : boot::header_image_offset;
    memcpy(rec_bytes + header_start, image + header_start, header_end - header_start);

    boot::setup_header& h = record.hdr;
    h.type_of_loader = loader_type_undefined;
    h.code32_start = opt.load;
    if (opt.keep_segments) h.loadflags |= boot::KEEP_SEGMENTS;
    if (opt.align_given) h.kernel_alignment = opt.align;
    size_t n = 0;
    for (; opt.kernel_cmdline[n]; n++) {
        if (n + 1 == sizeof kernel_cmdline)
            fail("kernel command line longer than the loader's buffer, bytes:", n, true);
        kernel_cmdline[n] = opt.kernel_cmdline[n];
    }
    kernel_cmdline[n] = 0;
    h.cmd_line_ptr = reinterpret_cast<uintptr_t>(kernel_cmdline);
    if (mbi->mods_count > 1) {
        h.ramdisk_image = mods[1].mod_start;
        h.ramdisk_size = mods[1].mod_end - mods[1].mod_start;
    }
    if (opt.setup_data) h.setup_data = chain_setup_data();
    fill_screen(record.screen);
    fill_e820(record, *mbi);

    if (opt.fill_end)
        memset(reinterpret_cast<void*>(opt.fill_start), planted_byte,
               opt.fill_end - opt.fill_start);
    memcpy(reinterpret_cast<void*>(opt.load), image + pm_offset, pm_size);

    // For the tests: where the record is, to compare with the kernel's ESI.
    serial_puts("mbloader: record=");
    serial_hex(reinterpret_cast<uintptr_t>(&record));
    serial_puts("\n");

    uint32_t eflags = eflags_reserved;
    uint32_t data_selector = 0x20;  // the image's start-up must load 0x18 itself
    if (opt.keep_segments) {
        // Interrupts on (every interrupt line masked) and the direction flag set: the start-up
        // must turn both off.
        port_out8(0x21, 0xff);
        port_out8(0xa1, 0xff);
        eflags |= eflags_if | eflags_df;
    }
    enter_entry32(opt.load, reinterpret_cast<uintptr_t>(&record), data_selector, eflags);
}
