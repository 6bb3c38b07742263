// The setup's video step: text mode selection over three card drivers (VGA, VESA, BIOS), the
// mode menu, the monitor's EDID block and the screen kept across the mode change.
//
// Every routine runs in real mode and reaches the BIOS through bios_call. Mode rows live in the
// cards' fixed lists (VGA) or on the setup heap (VESA, BIOS); a pointer to a row is a near
// pointer in the setup's segment.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Mode numbers as a boot loader leaves them in vid_mode or as typed at the menu.
constexpr uint16_t mode_normal = 0xffff;       // 80x25: resolved as 0x0f00
constexpr uint16_t mode_extended = 0xfffe;     // the 8-point font: resolved as 0x0f01
constexpr uint16_t mode_ask = 0xfffd;          // show the menu (only as the starting number)
constexpr uint16_t mode_current = 0x0f04;      // keep the mode the machine is in
constexpr uint16_t mode_recalc_flag = 0x8000;  // recompute the vertical display end after the set
// The menu entry "scan", read as a hexadecimal number with letters past 'f' as digits.
constexpr uint32_t mode_scan_value = 0x1ccb7;

// One text mode of a card. id is the number that selects it; a row whose columns and rows are
// both nonzero is listed in the menu and counts as a menu position.
struct __attribute__((packed)) video_mode_entry {
    uint16_t id;
    uint16_t columns;
    uint16_t rows;
    uint16_t depth;  // 0 in every row
};
static_assert(sizeof(video_mode_entry) == 8);
static_assert(offsetof(video_mode_entry, id) == 0);
static_assert(offsetof(video_mode_entry, columns) == 2);
static_assert(offsetof(video_mode_entry, rows) == 4);
static_assert(offsetof(video_mode_entry, depth) == 6);

// One card driver. set_mode returns 0 when the row's mode is set, negative when it is refused;
// probe returns the number of rows it put in modes, which video_probe_cards stores in
// mode_count. Ids first_extra_id .. first_extra_id + extra_id_count - 1 are accepted without a
// row: set_mode then gets a row with columns and rows 0.
struct video_card_entry {
    const char* name;
    int (*set_mode)(video_mode_entry* row);
    int (*probe)();
    video_mode_entry* modes;
    int mode_count;
    int unsafe;  // 1: probed only when the user asks for a scan
    uint16_t first_extra_id;
    uint16_t extra_id_count;
};

constexpr int video_card_count = 3;
// VGA, VESA, BIOS: the order of probing, listing and resolution.
extern video_card_entry video_cards[video_card_count];

// A row counts as a menu position, and is listed, when its columns and rows are both nonzero.
bool mode_is_listed(const video_mode_entry& row);

// The screen as it was before any mode was set. cells: near address on the setup heap of
// columns x rows cells (character, attribute), 0 when nothing was saved.
struct saved_screen_state {
    int columns;
    int rows;
    int cursor_col;
    int cursor_row;
    uint32_t cells;
};

// State of the video step; zero at start like the rest of the setup's uninitialised data.
extern uint16_t text_segment;  // 0xb000 in BIOS mode 7, else 0xb800
extern saved_screen_state saved_screen;
extern int cards_probed[2];  // [0] safe cards, [1] unsafe cards
extern int adapter_class;    // 0 CGA/MDA/HGC, 1 EGA, 2 VGA
extern int mode_cols;        // size of the row the VGA or VESA card last set; 0: ask the BIOS
extern int mode_rows;
extern int restore_wanted;  // a card set or tried a mode: put the saved screen back

// The whole video step: resolves and sets vid_mode (from the record's header copy), with the
// menu where asked or where the number is undefined, reads the EDID block, records screen_info
// and puts the old screen back. Owns the setup heap from its start on.
void video_setup();

// 0 when the mode was set (mode_current: nothing to set); -1 when no card knows the number;
// otherwise the card's refusal, unchanged.
int video_set_mode(uint16_t number);

// Probes every card whose unsafe flag equals unsafe (0 or 1), once per value.
void video_probe_cards(int unsafe);

// Records the current mode, page, font height, screen size and cursor in screen_info.
void video_state_save();
// Records the cursor position and, only ever setting it, the invisible-cursor bit.
void cursor_save();

// Screen copy on the heap and its return, clipped or padded to the new size.
void screen_save();
void screen_restore();

// The menu: its first prompt, then the list and the entry; returns the number chosen.
uint16_t menu_choose_mode();
void menu_show_modes();
// Reads up to 4 letters or digits into menu_entry; returns how many were typed.
int menu_read_entry();
extern char menu_entry[4];

// The parts of the VBE controller information that the card reads.
struct __attribute__((packed)) vbe_info_block {
    char signature[4];
    uint16_t version;
    uint8_t oem_string[4];
    uint8_t capabilities[4];
    uint16_t mode_list_offset;
    uint16_t mode_list_segment;
    uint8_t rest[238];
};
static_assert(sizeof(vbe_info_block) == 256);
static_assert(offsetof(vbe_info_block, version) == 4);
static_assert(offsetof(vbe_info_block, mode_list_offset) == 14);
static_assert(offsetof(vbe_info_block, mode_list_segment) == 16);

// The parts of the VBE mode information that the card reads.
struct __attribute__((packed)) vbe_mode_info_block {
    uint16_t attributes;
    uint8_t window_fields[16];
    uint16_t x_resolution;
    uint16_t y_resolution;
    uint8_t rest[234];
};
static_assert(sizeof(vbe_mode_info_block) == 256);
static_assert(offsetof(vbe_mode_info_block, x_resolution) == 18);
static_assert(offsetof(vbe_mode_info_block, y_resolution) == 20);

// Filled by the VESA probe (and read again for the EDID step) and by each mode query.
extern vbe_info_block vbe_info;
extern vbe_mode_info_block vbe_mode_info;

// The cards' operations; reached by video_set_mode and video_probe_cards through video_cards.
int vga_card_probe();
int vga_card_set_mode(video_mode_entry* row);
int vesa_card_probe();
int vesa_card_set_mode(video_mode_entry* row);
int bios_card_probe();
int bios_card_set_mode(video_mode_entry* row);

// CRTC index port: 0x3d4 when the miscellaneous output register selects colour, else 0x3b4.
// The data port is the index port + 1.
uint16_t vga_crtc_port();

// Fills edid_info with 0x13, then reads the block over VBE/DDC when VBE 2.0 or later answered.
void vesa_read_edid();

// Rounds setup_heap_next up to even and takes n rows there, with no bound test (the probes test
// for one free row first). n = 0 returns where the next rows will go.
video_mode_entry* heap_take_modes(int n);

// The VGA card's font and CRTC steps and the BIOS card's raw mode set.
void vga_font_8x8();
void vga_font_8x14();
void vga_480_lines();
void vga_vertical_end(int lines);
int bios_mode_set_raw(uint8_t mode);
