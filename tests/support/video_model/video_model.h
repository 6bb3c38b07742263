// A stand-in video adapter, keyboard and clock on top of the setup's machine model: an INT 10h
// BIOS (modes, cursor, fonts, adapter queries, VBE with mode information and EDID), the VGA
// registers the video step reads and writes, a text screen in low memory, an INT 16h keyboard
// whose keys arrive at given clock reads, and an INT 1Ah clock whose seconds tick as it is read.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "machine_model.h"

struct bios_text_mode {
    uint16_t columns = 80;
    uint8_t rows = 25;
    bool graphics = false;         // bit 0 of the attribute mode control and graphics miscellaneous
    uint8_t cursor_low = 0;        // CRTC register 0x0f as the mode leaves it
    bool misc_reads_text = false;  // a graphics mode that only the attribute controller tells
};

struct vbe_mode_answer {
    uint16_t attributes = 0x0f;  // supported, TTY output, colour, text
    uint16_t x = 132;
    uint16_t y = 43;
    bool fails = false;  // AX=4F01h answers with an error
};

enum class adapter_kind { cga, ega, vga };

struct video_machine {
    adapter_kind kind = adapter_kind::vga;
    uint8_t mode = 3;          // the BIOS mode now set
    bool report_bit7 = false;  // AH=0Fh sets AL bit 7 (screen not cleared at the last set)
    uint8_t page = 0;
    uint8_t cursor_col = 0, cursor_row = 0;
    uint16_t cursor_shape = 0x0607;
    uint16_t char_height = 16;
    uint16_t scan_lines = 400;
    // BIOS modes that take when set, besides the graphics ones the scan must skip.
    std::map<uint8_t, bios_text_mode> bios_modes = {{3, {}}, {7, {}}};

    // VBE: version 0 means no VBE BIOS.
    uint16_t vbe_version = 0;
    std::string vbe_signature = "VESA";
    std::vector<uint16_t> vbe_list;  // written to vbe_list_at with 0xffff after it
    bool vbe_list_terminated = true;
    uint32_t vbe_list_at = 0xc0000;  // linear; handed out as C000:0000
    std::map<uint16_t, vbe_mode_answer> vbe_modes;
    std::set<uint16_t> vbe_refused;  // AX=4F02h fails for these
    bool ddc = true;
    std::array<uint8_t, 128> edid{};

    // VGA registers.
    uint8_t misc_output = 0x67;  // bit 0: colour CRTC at 0x3d4
    std::array<uint8_t, 256> crtc{};
    uint8_t crtc_index = 0;
    uint8_t attr_index = 0, graphics_index = 0;
    // The attribute controller: index and data alternate at port 0x3c0, a read of input status
    // register 1 (0x3da, or 0x3ba with a mono CRTC) makes the next write an index. A mode set
    // programs the registers and ends as a BIOS does, with the index 0x20 (screen on) written
    // and the controller waiting for data.
    std::array<uint8_t, 32> attr{};
    bool attr_data_next = false;
    std::vector<std::pair<uint8_t, uint8_t>> attr_data_writes;  // (index, value) from the setup

    // Keyboard: ASCII bytes, each available once the clock has been read ready_at times.
    struct key {
        uint8_t ascii;
        uint32_t ready_at;
    };
    std::deque<key> keys;
    // INT 16h AH=01h with no key waiting returns without touching the flags (as some BIOSes
    // do), instead of setting ZF.
    bool key_status_keeps_flags = false;
    uint32_t clock_reads = 0;
    uint32_t reads_per_second = 3;
    uint32_t clock_read_limit = 100000;  // a runaway wait fails the test

    // Binds the handlers to model(); call after every model_reset.
    void install();
    // Sets mode m as the BIOS would: the BIOS data area follows.
    void set_mode(uint8_t m);
    // Keys typed once the clock has been read at least `after` times.
    void type(const std::string& text, uint32_t after = 1);
    uint8_t seconds() const { return static_cast<uint8_t>(clock_reads / reads_per_second); }

    // The text screen at B800:0000 (or B000:0000 in mode 7).
    uint32_t text_base() const { return mode == 7 ? 0xb0000 : 0xb8000; }
    uint16_t cell(int col, int row, int columns) const;
    void fill_screen(int columns,
                     int rows);  // cell (c, r) = character 'A' + (r + c) % 26, attribute r
};

video_machine& vm();

// INT 10h requests other than teletype output, as (AX, BX, CX, DX) in order.
struct video_call {
    uint16_t ax, bx, cx, dx;
    bool operator==(const video_call&) const = default;
};
std::vector<video_call> video_calls();
// Teletype output so far with the carriage returns dropped.
std::string screen_output();
// CRTC writes so far as (index, value) pairs, from writes to 0x3d4/0x3b4 followed by the data port.
std::vector<std::pair<uint8_t, uint8_t>> crtc_writes();

// Gtest printers.
void PrintTo(const video_call& c, std::ostream* os);
