// The 16-bit test boot loader: started by the BIOS from the test disk (boot_sector.S), it reads
// its options block and the image's header, loads the protected-mode part to code32_start
// with INT 15h block moves and the real-mode part at the chosen segment, fills the header
// fields that a boot loader fills, puts the command line in place and enters the setup's
// real-mode entry. On request it first fills the setup's free memory with a pattern and closes
// A20. It reports each step on COM1 as "bios16: ..." lines; any fault ends the run with one
// "bios16: error: ..." line and the debug-exit loader-error code.
#include <stdint.h>

#include <boot/boot_params.h>

#include "bios_regs.h"
#include "load_plan.h"
#include "machine.h"
#include "options_block.h"
#include "serial.h"

extern "C" {
extern uint8_t loader_stack_top[];
[[noreturn]] void loader16_main(uint32_t drive);

// The compiler may call these for structure copies.
void* memset(void* d, int c, size_t n) {
    auto* p = static_cast<uint8_t*>(d);
    while (n--) *p++ = static_cast<uint8_t>(c);
    return d;
}

void* memcpy(void* d, const void* s, size_t n) {
    auto* p = static_cast<uint8_t*>(d);
    const auto* q = static_cast<const uint8_t*>(s);
    while (n--) *p++ = *q++;
    return d;
}
}

namespace {

using namespace bios16;

constexpr uint16_t bounce_segment = 0x2000;  // 0x20000: one chunk of the protected-mode part
constexpr uint16_t chunk_sectors = 64;       // 32 KiB per read and per block move
// The image's first sectors, up to the end of its header.
constexpr uint32_t image_header_sectors =
    (boot::header_image_offset + sizeof(boot::setup_header) + sector_bytes - 1) / sector_bytes;

uint8_t drive_number;
options_block options;
uint8_t header_sectors[image_header_sectors * sector_bytes];

// ---- COM1 ---------------------------------------------------------------------------------
void put_str(const char* s) {
    while (*s) serial_put(nullptr, *s++);
}

void put_hex(uint32_t v, unsigned digits) {
    for (unsigned i = digits; i-- > 0;)
        serial_put(nullptr, "0123456789abcdef"[(v >> (i * 4)) & 0xf]);
}

void put_field(const char* name, uint32_t v, unsigned digits) {
    put_str(" ");
    put_str(name);
    put_str("=");
    put_hex(v, digits);
}

[[noreturn]] void fail(const char* why, uint32_t code = 0) {
    put_str("bios16: error: ");
    put_str(why);
    if (code) {
        put_str(" (");
        put_hex(code, 4);
        put_str(")");
    }
    put_str("\n");
    loader_exit_error();
}

// ---- memory outside segment 0 -------------------------------------------------------------
void far_put8(uint32_t linear, uint8_t v) {
    asm volatile("movw %w0, %%fs\n\tmovb %b2, %%fs:(%k1)"
                 :
                 : "r"(static_cast<uint16_t>(linear >> 4)), "r"(linear & 0xf), "q"(v)
                 : "memory");
}

uint8_t far_get8(uint32_t linear) {
    uint8_t v;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %b0"
                 : "=q"(v)
                 : "r"(static_cast<uint16_t>(linear >> 4)), "r"(linear & 0xf)
                 : "memory");
    return v;
}

// seg:off as the processor forms it, so that FFFF:0010 and up reach above 1 MiB.
void seg_put8(uint16_t seg, uint16_t off, uint8_t v) {
    asm volatile("movw %w0, %%fs\n\tmovb %b2, %%fs:(%k1)"
                 :
                 : "r"(seg), "r"(uint32_t{off}), "q"(v)
                 : "memory");
}

uint8_t seg_get8(uint16_t seg, uint16_t off) {
    uint8_t v;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %b0"
                 : "=q"(v)
                 : "r"(seg), "r"(uint32_t{off})
                 : "memory");
    return v;
}

void far_write(uint32_t linear, const void* src, uint32_t n) {
    const auto* s = static_cast<const uint8_t*>(src);
    for (uint32_t i = 0; i < n; i++) far_put8(linear + i, s[i]);
}

void far_read(void* dst, uint32_t linear, uint32_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    for (uint32_t i = 0; i < n; i++) d[i] = far_get8(linear + i);
}

// ---- BIOS services ------------------------------------------------------------------------
struct __attribute__((packed)) disk_address_packet {
    uint8_t size;
    uint8_t reserved;
    uint16_t count;
    uint16_t offset;
    uint16_t segment;
    uint64_t lba;
};
static_assert(sizeof(disk_address_packet) == 16);

disk_address_packet dap;

// Reads count sectors from lba to segment:offset, in reads of at most chunk_sectors.
void disk_read(uint32_t lba, uint32_t count, uint16_t segment, uint16_t offset) {
    while (count) {
        uint16_t n = count < chunk_sectors ? static_cast<uint16_t>(count) : chunk_sectors;
        dap = {sizeof dap, 0, n, offset, segment, lba};
        bios_regs r{};
        r.eax = 0x4200;
        r.edx = drive_number;
        r.esi = reinterpret_cast<uintptr_t>(&dap);
        bios_int(0x13, &r);
        if (r.eflags & eflags_cf) fail("INT 13h extended read failed", (r.eax >> 8) & 0xff);
        lba += n;
        count -= n;
        segment = static_cast<uint16_t>(segment + n * (sector_bytes / 16));
    }
}

// One descriptor of the INT 15h AH=87h table: a 64 KiB data segment at a 24-bit (+ high
// byte) base.
struct __attribute__((packed)) move_descriptor {
    uint16_t limit;
    uint16_t base_low;
    uint8_t base_mid;
    uint8_t access;
    uint8_t flags_limit_high;
    uint8_t base_high;
};
static_assert(sizeof(move_descriptor) == 8);

move_descriptor move_table[6];  // null, table, source, destination, BIOS code, BIOS stack

move_descriptor data_descriptor(uint32_t base) {
    return {0xffff, static_cast<uint16_t>(base),     static_cast<uint8_t>(base >> 16), 0x93,
            0,      static_cast<uint8_t>(base >> 24)};
}

void block_move(uint32_t dst, uint32_t src, uint32_t bytes) {
    memset(move_table, 0, sizeof move_table);
    move_table[2] = data_descriptor(src);
    move_table[3] = data_descriptor(dst);
    bios_regs r{};
    r.eax = 0x8700;
    r.ecx = (bytes + 1) / 2;
    r.esi = reinterpret_cast<uintptr_t>(move_table);
    bios_int(0x15, &r);
    if ((r.eflags & eflags_cf) || (r.eax & 0xff00))
        fail("INT 15h AH=87h block move failed", (r.eax >> 8) & 0xff);
}

uint32_t low_memory_top() {
    bios_regs r{};
    bios_int(0x12, &r);
    return (r.eax & 0xffff) * 1024u;
}

void check_disk_extensions() {
    bios_regs r{};
    r.eax = 0x4100;
    r.ebx = 0x55aa;
    r.edx = drive_number;
    bios_int(0x13, &r);
    if ((r.eflags & eflags_cf) || (r.ebx & 0xffff) != 0xaa55)
        fail("the boot disk offers no INT 13h extended reads");
}

// ---- A20 ----------------------------------------------------------------------------------
// Closes the A20 gate through system control port A (bit 1; bit 0, the reset, stays clear) and
// proves it closed: a byte written at 0000:0200 must show at FFFF:0210, 1 MiB higher.
void close_a20() {
    constexpr uint16_t system_control_a = 0x92;
    port_out8(system_control_a, port_in8(system_control_a) & ~0x03);
    uint8_t kept = seg_get8(0, 0x200);
    uint8_t probe = static_cast<uint8_t>(~kept);
    seg_put8(0, 0x200, probe);
    bool wraps = seg_get8(0xffff, 0x210) == probe;
    seg_put8(0, 0x200, kept);
    if (!wraps) fail("A20 stayed open after port 0x92 bit 1 was cleared");
    put_str("bios16: a20 closed\n");
}

// ---- loading ------------------------------------------------------------------------------
void load_protected_mode_part(const load_plan& p) {
    uint32_t sectors = (p.pm_bytes + sector_bytes - 1) / sector_bytes;
    uint32_t done = 0;
    while (done < sectors) {
        uint32_t n = sectors - done < chunk_sectors ? sectors - done : chunk_sectors;
        disk_read(p.pm_lba + done, n, bounce_segment, 0);
        uint32_t bytes = n * sector_bytes;
        if (done * sector_bytes + bytes > p.pm_bytes) bytes = p.pm_bytes - done * sector_bytes;
        block_move(p.pm_address + done * sector_bytes, uint32_t{bounce_segment} << 4, bytes);
        done += n;
    }
}

void install(const load_plan& p) {
    uint32_t base = uint32_t{p.segment} << 4;
    far_write(base + boot::header_image_offset, &p.header, sizeof p.header);
    if (p.old_cmdline) {
        uint16_t words[2] = {boot::old_cmdline_magic_value, p.old_cmdline_offset};
        far_write(base + boot::old_cmdline_magic_offset, words, sizeof words);
    }
    if (p.cmdline_address) far_write(p.cmdline_address, options.cmdline, p.cmdline_length + 1u);
}

}  // namespace

void loader16_main(uint32_t drive) {
    drive_number = static_cast<uint8_t>(drive);
    serial_init();
    put_str("bios16: started");
    put_field("drive", drive_number, 2);
    put_str("\n");
    check_disk_extensions();

    disk_read(options_lba, options_sectors, 0, reinterpret_cast<uintptr_t>(&options));
    disk_read(options.image_lba, image_header_sectors, 0,
              reinterpret_cast<uintptr_t>(header_sectors));
    boot::setup_header image;
    memcpy(&image, header_sectors + boot::header_image_offset, sizeof image);

    uint32_t lowmem = low_memory_top();
    uint32_t hook = reinterpret_cast<uintptr_t>(&setup_hook);  // segment 0
    load_plan plan;
    if (const char* why = make_load_plan(
            options, image, lowmem, 0,
            static_cast<uint16_t>(reinterpret_cast<uintptr_t>(loader_stack_top)), hook, plan))
        fail(why);

    load_protected_mode_part(plan);
    disk_read(plan.rm_lba, plan.rm_sectors, plan.segment, 0);
    if (options.flags & opt_fill) {
        uint32_t base = uint32_t{plan.segment} << 4;
        for (uint32_t off = uint32_t{plan.rm_sectors} * sector_bytes; off < plan.setup_top; off++)
            far_put8(base + off, fill_byte);
    }
    install(plan);

    // Read back what the setup will find, so that the line below shows memory, not intent.
    boot::setup_header loaded;
    far_read(&loaded, (uint32_t{plan.segment} << 4) + boot::header_image_offset, sizeof loaded);
    put_str("bios16: enter");
    put_field("segment", plan.segment, 4);
    put_field("ss", plan.entry_ss, 4);
    put_field("sp", plan.entry_sp, 4);
    put_field("sectors", plan.rm_sectors, 2);
    put_field("loadflags", loaded.loadflags, 2);
    put_field("heap_end_ptr", loaded.heap_end_ptr, 4);
    put_field("cmd_line_ptr", loaded.cmd_line_ptr, 8);
    put_field("cmdline_at", plan.cmdline_address, 8);
    put_field("realmode_swtch", loaded.realmode_swtch, 8);
    put_str("\n");
    if (options.flags & opt_close_a20) close_a20();
    enter_setup(plan.segment, plan.entry_ss, plan.entry_sp);
}

// The setup's far call through realmode_swtch lands here (via setup_hook) just before it
// leaves real mode. ss:sp: see realmode.S.
void hook_report(uint16_t ss, uint16_t sp) {
    uint32_t frame = (uint32_t{ss} << 4) + sp;
    struct __attribute__((packed)) hook_frame {
        uint16_t es, ds;
        uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;
        uint16_t flags, ip, cs;
    } f;
    static_assert(sizeof(hook_frame) == 42);
    far_read(&f, frame, sizeof f);
    put_str("bios16: hook");
    put_field("cs", f.cs, 4);
    put_field("ip", f.ip, 4);
    put_field("ss", ss, 4);
    put_field("sp", static_cast<uint16_t>(sp + sizeof f), 4);  // the caller's SP before the call
    put_field("ds", f.ds, 4);
    put_field("if", (f.flags & eflags_if) ? 1 : 0, 1);
    put_str("\n");
}
