// The setup's main sequence and the machine facts that only the BIOS can give.
#pragma once

#include <stdint.h>

extern "C" {

// The loaded real-mode part from its first byte (segment offset 0): the boot-sector stub and
// the boot-protocol header as the boot loader left them.
extern uint8_t image_start[];

// Builds the boot-parameter record, gathers the machine facts, runs the CPU check and the
// video step, and leaves through enter_protected_mode; or halts after a message. Entered once,
// from setup_entry.
[[noreturn]] void setup_main();

}  // extern "C"

// Copies the loaded header into the record's hdr and applies the old command-line protocol
// (an old loader's magic and offset at segment offsets 0x20 and 0x22) when cmd_line_ptr is 0.
void record_header_init();

// Sets setup_heap_end from heap_end_ptr when the loader set CAN_USE_HEAP, keeping the 512
// bytes below the stack pointer for the stack; otherwise warns and leaves the heap empty.
void heap_end_init();

// kbd_status from INT 16h AH=02h, then the fastest key repeat (INT 16h AX=0305h).
void keyboard_init();

// The first bytes of the BIOS system configuration table (at most 16) into sys_desc_table.
// 0 when the BIOS gave a table, -1 when it did not.
int read_system_config_table();

// ist_info from the SpeedStep query (INT 15h AX=E980h), made only above CPU level 5.
void ist_query();
