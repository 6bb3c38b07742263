// The stand-in kernel proper: reports what it was handed on COM1, shows one line on the text
// screen, and leaves the emulator through its debug-exit port with a code that says whether
// its own checks passed (unless the command line holds "standin_hold": then it halts). It runs with
// paging off at its physical address, position-independent; the absolute fields the unpacker
// adjusted hold 0x80000000 + physical address and are only compared, never dereferenced.
#include <stdint.h>

#include <boot/boot_params.h>
#include <boot/vga.h>

#include "crc32.h"
#include "debug_exit.h"
#include "entry_state.h"
#include "machine.h"
#include "record_report.h"
#include "reloc_check.h"
#include "serial.h"

extern "C" {
extern uint8_t kernel_bss_start[];
extern uint8_t kernel_bss_end[];
[[noreturn]] void kernel_main(const entry_state* st);
}

namespace {

const uint8_t* physical_at(void*, uint64_t phys, uint64_t len) {
    if (len > 0x100000000ull || phys > 0x100000000ull - len) return nullptr;
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(phys));
}

void write_entry(report_writer& w, const entry_state& st) {
    w.hex("load_address", st.run_address);
    w.hex("entry_eax", st.eax);
    w.hex("entry_ebx", st.ebx);
    w.hex("entry_esi", st.esi);
    w.hex("entry_eflags", st.eflags);
    w.hex("entry_esp", st.esp);
    w.hex("entry_cs", st.cs);
    w.hex("entry_ds", st.ds);
    w.hex("entry_es", st.es);
    w.hex("entry_fs", st.fs);
    w.hex("entry_gs", st.gs);
    w.hex("entry_ss", st.ss);
}

// True when the command line holds word w (words are separated by blanks).
bool cmdline_has_word(const boot::setup_header& h, const char* w) {
    if (h.cmd_line_ptr == 0) return false;
    const char* s = reinterpret_cast<const char*>(static_cast<uintptr_t>(h.cmd_line_ptr));
    for (uint32_t i = 0; i < cmdline_max_bytes && s[i];) {
        uint32_t k = 0;
        while (w[k] && s[i + k] == w[k]) k++;
        if (!w[k] && (s[i + k] == ' ' || s[i + k] == 0) && (i == 0 || s[i - 1] == ' ')) return true;
        while (i < cmdline_max_bytes && s[i] && s[i] != ' ') i++;
        while (i < cmdline_max_bytes && s[i] == ' ') i++;
    }
    return false;
}

void show_on_screen(const boot::screen_info& s, bool passed) {
    if (s.video_lines == 0 || s.video_cols == 0) return;
    uintptr_t base = s.video_mode == 7 ? vram_mono : vram_colour;
    unsigned row = s.cursor_row < s.video_lines ? s.cursor_row : s.video_lines - 1u;
    const char* text = passed ? "stand-in kernel: report sent, checks passed"
                              : "stand-in kernel: report sent, checks FAILED";
    auto* cell = reinterpret_cast<volatile uint16_t*>(base) + row * s.video_cols;
    for (unsigned col = 0; col < s.video_cols; col++)
        cell[col] = static_cast<uint16_t>(0x0700 | static_cast<uint8_t>(*text ? *text++ : ' '));
}

}  // namespace

void kernel_main(const entry_state* st) {
    for (uint8_t* p = kernel_bss_start; p < kernel_bss_end; p++) *p = 0;

    serial_init();
    report_writer w{serial_put, nullptr};
    const auto& rec = *reinterpret_cast<const boot::boot_params*>(static_cast<uintptr_t>(st->esi));
    memory_view mem{physical_at, nullptr};

    w.line("report-begin");
    write_entry(w, *st);
    write_record_report(w, rec, mem);

    reloc_result r = check_relocations();
    w.hex("relocs_checked", r.checked);
    w.hex("relocs_ok", r.ok);
    w.hex("relocs_bulk", r.bulk_count);
    if (r.first_bad_field) {
        w.hex("reloc_bad_field", r.first_bad_field);
        w.hex("reloc_bad_value", r.first_bad_value);
        w.hex("reloc_bad_expected", r.first_bad_expected);
    }
    w.hex("bulk_blob_ok", r.bulk_blob_ok);

    bool passed = r.checked != 0 && r.ok == r.checked && r.bulk_blob_ok && st->ebx == 0 &&
                  st->eax == st->run_address && (st->eflags & eflags_must_be_clear) == 0;
    w.text("checks", passed ? "pass" : "fail", 8);
    w.line("report-end");

    show_on_screen(rec.screen, passed);
    // "standin_hold" keeps the machine up (halted) so that a test can read the screen.
    if (!cmdline_has_word(rec.hdr, "standin_hold"))
        port_out8(DEBUG_EXIT_PORT, passed ? DEBUG_EXIT_CHECKS_PASSED : DEBUG_EXIT_CHECKS_FAILED);
    halt_forever();
}
