// Real-mode harness: runs the setup's 16-bit objects on a real BIOS (SeaBIOS under QEMU) and
// reports each check on COM1. bios_call meets two interrupt handlers of probe.S installed at
// free vectors; the formatter, the command-line finders, the far copies and the CPU check run
// as built for the image. Ends with "realmode: <n> failures" and leaves QEMU through its
// debug-exit port, with the code for checks passed or failed.
#include <stdint.h>

#include "bios.h"
#include "cmdline.h"
#include "console.h"
#include "cpu.h"
#include "debug_exit.h"
#include "format.h"
#include "heap.h"
#include "machine.h"
#include "record.h"
#include "boot_string.h"

extern "C" {
// probe_seen holds the registers the service received, and probe_after holds the caller's
// registers after probe_call returns. probe_last_service records which handler ran last: 1 for
// answering, 2 for silent, as checked below. bios_call_vector is the vector byte that bios_call
// keeps.
extern register_block probe_seen;
extern register_block probe_after;
extern uint8_t probe_last_service;
extern uint8_t bios_call_vector;
void probe_service();
void probe_silent_service();
void probe_call(uint8_t vector, const register_block* in, register_block* out);
void harness_main();
}

namespace {

// The answering handler returns fixed register patterns with carry clear. The silent one leaves
// registers and flags as they arrive, as the checks below expect.
constexpr uint8_t vector_answering = 0x60;
constexpr uint8_t vector_silent = 0x61;

// Counted by check; it is printed in the final line and selects the debug-exit code.
int failures;

void check(bool ok, const char* what) {
    if (!ok) ++failures;
    fmt_print("%s %s\n", ok ? "ok" : "FAIL", what);
}

bool same_block(const register_block& a, const register_block& b) {
    return !mem_differs(&a, &b, sizeof a);
}

// Writes the interrupt table entry at linear vector * 4 through FS = 0. The handler's 16-bit
// offset goes in the low word and the current DS, taken as the code segment, in the high word; the
// DS = ES = CS check below makes the same assumption. FS is given back afterwards because the
// command-line code also reads through it.
void install_vector(uint8_t vector, void (*handler)()) {
    const uint16_t saved = seg_fs_get();
    seg_fs_set(0);
    const uint32_t cs = seg_ds_get();
    fs_write32(static_cast<uint16_t>(vector * 4),
               cs << 16 | static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handler)));
    seg_fs_set(saved);
}

// Prints every register of probe_after, so a failing caller-kept check shows which register
// differs.
void show_after() {
    const register_block& a = probe_after;
    fmt_print("after: edi %x esi %x ebp %x esp %x ebx %x edx %x ecx %x eax %x\n", a.edi, a.esi,
              a.ebp, a.esp, a.ebx, a.edx, a.ecx, a.eax);
    fmt_print("after: gs %x fs %x es %x ds %x eflags %x\n", a.gs, a.fs, a.es, a.ds, a.eflags);
}

void check_bios_call() {
    install_vector(vector_answering, probe_service);
    install_vector(vector_silent, probe_silent_service);

    register_block in, out;
    regs_init(&in);
    check(in.eflags == 1 && in.ds == seg_ds_get() && in.es == seg_ds_get() &&
              in.fs == seg_fs_get() && in.gs == seg_gs_get(),
          "regs_init: carry preset, DS and ES of the setup, FS and GS as they are");

    // The vector byte follows the request, and the processor runs the rewritten INT.
    const uint8_t order[] = {vector_answering, vector_silent, vector_silent, vector_answering};
    // The order answering, silent, silent, answering changes the vector twice and repeats each
    // vector once, while probe_last_service shows which handler actually ran.
    bool followed = true;
    for (uint8_t v : order) {
        probe_last_service = 0;
        bios_call(v, &in, &out);
        followed = followed && bios_call_vector == v &&
                   probe_last_service == (v == vector_answering ? 1 : 2);
    }
    check(followed, "bios_call: vector byte rewritten on change, kept on repeat");

    // Every register of the in block reaches the service; every register of the answer
    // reaches the out block; the caller keeps its own.
    regs_init(&in);
    // Each register gets a distinct pattern, so a swapped or dropped register shows up.
    in.edi = 0x01010101;
    in.esi = 0x02020202;
    in.ebp = 0x03030303;
    in.ebx = 0x04040404;
    in.edx = 0x05050505;
    in.ecx = 0x06060606;
    in.eax = 0x07070707;
    in.gs = 0x5000;
    in.fs = 0x4000;
    in.es = 0x3000;
    in.ds = 0x2000;
    // Bit 0 of 0x8d5 is the carry, so the service is entered with carry set.
    in.eflags = 0x8d5;
    register_block in_copy = in;
    probe_call(vector_answering, &in, &out);

    register_block seen_expected = in;
    // ESP belongs to the service's own stack, so its expected value is taken from what was seen.
    seen_expected.esp = probe_seen.esp;
    seen_expected.eflags = 0x8d7;  // FLAGS as the INT pushed them (bit 1 always reads 1)
    check(same_block(probe_seen, seen_expected),
          "bios_call: the service gets every register of the block");
    check(out.edi == 0x11111111 && out.esi == 0x22222222 && out.ebp == 0x33333333 &&
              out.ebx == 0x44444444 && out.edx == 0x55555555 && out.ecx == 0x66666666 &&
              out.eax == 0x77777777 && out.ds == 0x0a0a && out.es == 0x0b0b && out.fs == 0x0c0c &&
              out.gs == 0x0d0d && !(out.eflags & 1) && (out.eflags & 0x8d4) == 0x8d4,
          "bios_call: the out block holds every register of the answer");
    check(same_block(in, in_copy), "bios_call: the in block is not changed");

    const uint16_t cs = seg_ds_get();
    // EBX, ESI, EDI, EBP, FS and GS must hold their fixed values. EAX's low byte, EDX and ECX must
    // still hold the vector and the two pointers passed, and the upper half of ESP must be 0.
    auto caller_kept = [&](uint8_t vector, const register_block* in_arg,
                           const register_block* out_arg) {
        return probe_after.ebx == 0xa1a1a1a1 && probe_after.esi == 0xb2b2b2b2 &&
               probe_after.edi == 0xc3c3c3c3 && probe_after.ebp == 0xd4d4d4d4 &&
               reg_low8(probe_after.eax) == vector &&
               probe_after.edx == reinterpret_cast<uintptr_t>(in_arg) &&
               probe_after.ecx == reinterpret_cast<uintptr_t>(out_arg) &&
               probe_after.fs == 0x1357 && probe_after.gs == 0x2468 &&
               (probe_after.eflags & 0xfff) == 0x8d7 && (probe_after.esp >> 16) == 0 &&
               probe_after.ds == cs && probe_after.es == cs;
    };
    // The comparison runs twice so that the registers are printed only on a mismatch.
    if (!caller_kept(vector_answering, &in, &out)) show_after();
    check(caller_kept(vector_answering, &in, &out),
          "bios_call: caller's registers, FS, GS, EFLAGS kept; DS = ES = CS; ESP upper half 0");

    // With no out block the answer is dropped, but the caller's state must be kept just as before.
    probe_call(vector_answering, &in, nullptr);
    check(caller_kept(vector_answering, &in, nullptr),
          "bios_call: out = null keeps the caller's state");

    regs_init(&in);
    in.eax = 0x1234;
    // The silent service leaves the preset carry from regs_init and the EAX it received, and the
    // out block then shows both.
    bios_call(vector_silent, &in, &out);
    check((out.eflags & 1) && out.eax == 0x1234,
          "bios_call: a service that leaves the flags alone answers with carry set");

    regs_init(&in);
    in.eax = 0x1234;
    // The answer's EAX, DS and clear carry must replace the request in the shared block.
    bios_call(vector_answering, &in, &in);
    check(in.eax == 0x77777777 && in.ds == 0x0a0a && !(in.eflags & 1),
          "bios_call: in and out the same block");
}

void check_format() {
    char buffer[64];
    // Expected 17 characters: '-0042|' is 6, 'ab  |' is 5, '010|' is 4 and '+7' is 2.
    const int n = fmt_to_buffer(buffer, "%05d|%-4x|%#o|%+d", -42, 0xab, 8, 7);
    check(n == 17 && !str_compare_n(buffer, "-0042|ab  |010|+7", 64), "format: numbers with flags");
    fmt_to_buffer(buffer, "%c %03X %4dx%-7s %-6s", '*', 0x12, 80, "25", "VGA");
    check(!str_compare_n(buffer, "* 012   80x25      VGA   ", 64), "format: video menu row");
    // '%*d' with -3 left-justifies 5 in three places, hence '5  |'.
    fmt_to_buffer(buffer, "%hd %hu %p %.2s %*d|%u", 0x18000, 0x18000, 0x1234, "abc", -3, 5,
                  0xffffffffu);
    check(!str_compare_n(buffer, "-32768 32768 00001234 ab 5  |4294967295", 64),
          "format: qualifiers, pointers, precision, star");
    check(!str_compare_n(cpu_level_name(5), "i586", 8) &&
              !str_compare_n(cpu_level_name(64), "x86-64", 8),
          "format: cpu level names");
}

// Reaches a linear address below 1 MiB through FS = linear >> 4 and offset linear & 0xf; 0x30007
// gives 0x3000:0x0007. The do-while loop copies the terminating NUL too.
void put_far_text(uint32_t linear, const char* text) {
    const uint16_t saved = seg_fs_get();
    seg_fs_set(static_cast<uint16_t>(linear >> 4));
    uint16_t off = linear & 0xf;
    do fs_write8(off++, static_cast<uint8_t>(*text));
    while (*text++);
    seg_fs_set(saved);
}

void check_cmdline() {
    const uint32_t at = 0x30007;
    put_far_text(at, "quiet debug earlyprintk=ttyS1,9600 console=uart,io,0x2f8");
    const uint16_t fs = seg_fs_get();
    char value[16];
    // Results count from 1: 'debug' starts at index 6 of the line, giving 7, and 'deb', found only
    // as part of a word, gives 0.
    check(cmdline_has_flag(at, "debug") == 7 && cmdline_has_flag(at, "deb") == 0,
          "cmdline: flag found through FS");
    check(cmdline_get_value(at, "earlyprintk", value, sizeof value) == 10 &&
              !str_compare_n(value, "ttyS1,9600", 16),
          "cmdline: value found through FS");
    check(seg_fs_get() == fs, "cmdline: FS given back");

    uint8_t copied[7];
    seg_fs_set(0x3000);
    // FS 0x3000 with offset 0x0d is linear 0x3000d, six bytes into the line, so 'debug e' is
    // copied. Written back at 0x30100, 'debug' then opens the text and is found at 1.
    copy_in_from_fs(copied, 0x0d, 7);
    copy_out_to_fs(0x100, copied, 7);
    seg_fs_set(fs);
    check(!mem_differs(copied, "debug e", 7), "copy_in_from_fs: seven bytes");
    check(cmdline_has_flag(0x30100, "debug") == 1, "copy_out_to_fs: seven bytes");
}

void check_numbers_and_options() {
    const char* end;
    // With base 0 the prefix picks the base: 0x gives 16 and a leading 0 gives 8. With base 16,
    // '0xg' yields 0 and end stops at 'g', just past the prefix.
    check(parse_u64("0x1F,", &end, 0) == 31 && *end == ',' && parse_u64("017", nullptr, 0) == 15 &&
              parse_u64("18446744073709551615", nullptr, 10) == ~0ull &&
              parse_u64("0xg", &end, 16) == 0 && *end == 'g',
          "parse_u64: bases, prefixes and 64-bit values");

    // Both options end on COM1 at 115200, so the report keeps flowing.
    const uint32_t at = 0x31000;
    put_far_text(at, "earlyprintk=serial,0x3f8,115200");
    setup_record.hdr.cmd_line_ptr = at;
    serial_console_port = 0;
    serial_console_from_cmdline();
    check(serial_console_port == 0x3f8, "earlyprintk=serial,0x3f8,115200 on the real UART");

    put_far_text(at, "console=uart,io,0x3f8");
    serial_console_port = 0;
    serial_console_from_cmdline();
    check(serial_console_port == 0x3f8, "console=uart,io,0x3f8 keeps the UART's speed");
    // Clearing the pointer keeps the later CPU check from reading a command line.
    setup_record.hdr.cmd_line_ptr = 0;
}

void check_cpu() {
    int32_t level = 0;
    const uint32_t* missing = nullptr;
    const int verdict = cpu_check(&level, nullptr, &missing);
    // vendor_id is printed with %.12s, so at most its 12 bytes are shown.
    fmt_print("cpu: level %d (%s), vendor %.12s, words %08x %08x\n", level, cpu_level_name(level),
              cpu_features.vendor_id, cpu_features.feature_words[0], cpu_features.feature_words[1]);
    check(verdict == 0 && level >= 6 && !missing, "cpu_check: the emulated processor is accepted");
    check(cpu_features.feature_words[0] & 1, "cpu_read_features: coprocessor present");
}

}  // namespace

void harness_main() {
    // Before anything is written: the statics the image supplies.
    const bool statics_ok = serial_console_port == 0 && setup_heap_next == setup_heap_start &&
                            setup_heap_end == setup_heap_start && bios_call_vector == 0;
    // statics_ok is taken before this call, but it is reported only after COM1 is set up, so the
    // line reaches the serial report.
    serial_port_setup(0x3f8, 115200);
    con_puts("realmode: start\n");
    check(statics_ok, "image statics: no serial port, empty heap, vector byte 0");

    check_bios_call();
    check_format();
    check_cmdline();
    check_numbers_and_options();
    check_cpu();

    fmt_print("realmode: %d failures\n", failures);
    // Any failure selects the failed code; otherwise the passed code is written.
    port_out8(DEBUG_EXIT_PORT, failures ? DEBUG_EXIT_CHECKS_FAILED : DEBUG_EXIT_CHECKS_PASSED);
    halt_forever();
}
