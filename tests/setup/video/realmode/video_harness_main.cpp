// Real-mode video harness: runs the setup's video step as built for the image on a real VGA
// BIOS (SeaBIOS with its VGA BIOS under QEMU) and reports on COM1. First a mode number from
// vid_mode (80x50), then an undefined number that brings up the menu, where the driver script
// presses Enter, asks for a "scan" and picks entry 3 (80x28); key_hook.S holds the menu's
// keyboard flush until a key is typed, so that a key typed too early is always lost. Ends with
// "realmode: <n> failures" and leaves QEMU through its debug-exit port, with the code for
// checks passed or failed.
#include <stdint.h>

#include <boot/vga.h>

#include "bios.h"
#include "cmdline.h"
#include "console.h"
#include "debug_exit.h"
#include "format.h"
#include "heap.h"
#include "machine.h"
#include "record.h"
#include "video.h"

extern "C" {
extern char harness_end[];
void harness_main();
void key_hook_install();
}

namespace {

constexpr uint16_t colour_text_segment = vram_colour >> 4;
constexpr char marker[] = "VIDEO-MARK";
constexpr int marker_row = 2;

int failures;
video_card_entry boot_cards[video_card_count];

void check(bool ok, const char* what) {
    if (!ok) ++failures;
    fmt_print("%s %s\n", ok ? "ok" : "FAIL", what);
}

uint8_t bda8(uint16_t off) {
    const uint16_t kept = seg_fs_get();
    seg_fs_set(0);
    const uint8_t v = fs_read8(off);
    seg_fs_set(kept);
    return v;
}

// The marker at the start of screen row marker_row of a screen `columns` wide.
void put_marker(int columns) {
    const uint16_t kept = seg_fs_get();
    seg_fs_set(colour_text_segment);
    for (int i = 0; marker[i]; ++i) {
        fs_write8(static_cast<uint16_t>(2 * (marker_row * columns + i)),
                  static_cast<uint8_t>(marker[i]));
        fs_write8(static_cast<uint16_t>(2 * (marker_row * columns + i) + 1), 0x1e);
    }
    seg_fs_set(kept);
}

bool marker_shows(int columns) {
    const uint16_t kept = seg_fs_get();
    seg_fs_set(colour_text_segment);
    bool same = true;
    for (int i = 0; marker[i]; ++i)
        same &= fs_read8(static_cast<uint16_t>(2 * (marker_row * columns + i))) ==
                static_cast<uint8_t>(marker[i]);
    seg_fs_set(kept);
    return same;
}

// The video step's statics as at boot, so that the step can run again.
void fresh_video_state() {
    for (int i = 0; i < video_card_count; ++i) video_cards[i] = boot_cards[i];
    text_segment = 0;
    saved_screen = {};
    cards_probed[0] = cards_probed[1] = 0;
    adapter_class = mode_cols = mode_rows = restore_wanted = 0;
}

void report(const char* step) {
    const boot::screen_info& s = setup_record.screen;
    fmt_print("%s: vid_mode %x mode %d cols %d lines %d font %d cursor %d,%d type %d bda_rows %d\n",
              step, setup_record.hdr.vid_mode, s.video_mode, s.video_cols, s.video_lines,
              s.font_height, s.cursor_col, s.cursor_row, s.video_type, bda8(0x484) + 1);
}

void run_number() {
    put_marker(80);
    setup_record.hdr.vid_mode = 0x0f01;
    video_setup();
    report("f01");
    const boot::screen_info& s = setup_record.screen;
    check(setup_record.hdr.vid_mode == 0x0f01, "vid_mode 0x0f01 stays as requested");
    check(s.video_type == 1 && adapter_class == 2, "the adapter answers as a VGA");
    check(video_cards[0].mode_count == 7, "the VGA card lists its seven rows");
    check(s.video_cols == 80 && s.video_lines == 50, "80x50 recorded in screen_info");
    check(s.font_height == 8 && bda8(0x484) == 49, "the BIOS reports the 8x8 font and 50 rows");
    check(saved_screen.cells != 0 && restore_wanted, "the screen was saved and is put back");
    check(marker_shows(80), "the saved text shows on the new screen");
    bool edid_fill = true;
    for (uint8_t b : setup_record.edid_info) edid_fill &= b == 0x13;
    const bool edid_header = setup_record.edid_info[0] == 0 && setup_record.edid_info[1] == 0xff &&
                             setup_record.edid_info[7] == 0;
    fmt_print("edid: %02x %02x %02x %02x, vbe %x\n", setup_record.edid_info[0],
              setup_record.edid_info[1], setup_record.edid_info[2], setup_record.edid_info[3],
              vbe_info.version);
    check(edid_fill || edid_header, "edid_info holds an EDID header or the 0x13 fill");
}

void run_menu() {
    fresh_video_state();
    put_marker(80);
    key_hook_install();
    setup_record.hdr.vid_mode = 0x0f08;
    video_setup();
    report("menu");
    const boot::screen_info& s = setup_record.screen;
    check(setup_record.hdr.vid_mode == 0x0003, "menu entry 3 leaves vid_mode 0x0003");
    check(s.video_cols == 80 && s.video_lines == 28, "80x28 recorded in screen_info");
    check(s.font_height == 14 && bda8(0x484) == 27, "the BIOS reports the 8x14 font and 28 rows");
    check(cards_probed[1] == 1, "the scan ran");
    check(marker_shows(80), "the text saved before the menu shows on the new screen");
    fmt_print("scan: %d BIOS rows\n", video_cards[2].mode_count);
}

}  // namespace

void harness_main() {
    for (int i = 0; i < video_card_count; ++i) boot_cards[i] = video_cards[i];
    serial_port_setup(0x3f8, 115200);
    con_puts("realmode: start\n");
    check(reinterpret_cast<uintptr_t>(harness_end) <= setup_heap_start,
          "the harness ends below the setup heap");
    setup_heap_end = 0xe000;

    run_number();
    run_menu();

    fmt_print("realmode: %d failures\n", failures);
    port_out8(DEBUG_EXIT_PORT, failures ? DEBUG_EXIT_CHECKS_FAILED : DEBUG_EXIT_CHECKS_PASSED);
    halt_forever();
}
