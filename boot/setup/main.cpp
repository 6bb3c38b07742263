// setup_main and the short steps of the main sequence; see main.h.
#include "main.h"

#include <boot/bios_vectors.h>
#include <boot_string.h>

#include "a20.h"
#include "bios.h"
#include "cmdline.h"
#include "console.h"
#include "cpu.h"
#include "heap.h"
#include "machine.h"
#include "memory.h"
#include "protected_mode.h"
#include "record.h"
#include "setup_layout.h"
#include "video.h"

namespace {

// Segment for an old-protocol command line whose offset is at or past setup_move_size: an offset
// of 0x1000 there gives 0x9000 * 16 + 0x1000 = 0x91000.
constexpr uint16_t old_cmdline_segment = 0x9000;
constexpr uint32_t speedstep_query = 0xe980;
constexpr uint32_t speedstep_signature = 0x47534943;  // "GSIC"
// Caps the copy length taken from the BIOS table so the copy cannot run past the record's table.
constexpr int sys_desc_table_max = sizeof setup_record.sys_desc_table;

// Assembles a little-endian word byte by byte from the loaded image: bytes 0x34, 0x12 give 0x1234.
uint16_t loaded_u16(uint16_t offset) {
    return static_cast<uint16_t>(image_start[offset] | image_start[offset + 1] << 8);
}

}  // namespace

void record_header_init() {
    boot::setup_header& hdr = setup_record.hdr;
    // This runs first in setup_main because every later step reads the record's header copy, not
    // the loaded one.
    mem_copy(&hdr, image_start + boot::header_image_offset, sizeof hdr);

    if (hdr.cmd_line_ptr == 0 &&
        loaded_u16(boot::old_cmdline_magic_offset) == boot::old_cmdline_magic_value) {
        const uint16_t offset = loaded_u16(boot::old_cmdline_offset_offset);
        // An offset inside setup_move_size lies in the moved setup, so the current DS is used: DS
        // 0x1000 with offset 0x100 gives 0x10100.
        const uint32_t segment = offset < hdr.setup_move_size ? seg_ds_get() : old_cmdline_segment;
        hdr.cmd_line_ptr = segment * 16 + offset;
    }
}

void heap_end_init() {
    const boot::setup_header& hdr = setup_record.hdr;
    if (!(hdr.loadflags & boot::CAN_USE_HEAP)) {
        con_puts("WARNING: Ancient bootloader, some functionality may be limited!\n");
        return;
    }
    // Example: heap_end_ptr 0x9000 gives 0x9200; with ESP 0x9100, below_stack is 0x8f00 and wins,
    // so 512 bytes stay free for the stack.
    uint32_t end = uint32_t{hdr.heap_end_ptr} + SETUP_STACK_SIZE;
    const uint32_t below_stack = stack_pointer_get() - SETUP_STACK_SIZE;
    if (below_stack < end) end = below_stack;
    setup_heap_end = end;
}

void keyboard_init() {
    register_block r, answer;
    regs_init(&r);
    r.eax = 0x0200;  // shift flags
    bios_call(BIOS_INT_KEYBOARD, &r, &answer);
    setup_record.kbd_status = reg_low8(answer.eax);

    r.eax = 0x0305;  // typematic rate: BX = 0, the shortest delay and the fastest repeat
    bios_call(BIOS_INT_KEYBOARD, &r, nullptr);
}

int read_system_config_table() {
    register_block r, answer;
    regs_init(&r);
    r.eax = 0xc000;
    bios_call(BIOS_INT_SYSTEM, &r, &answer);
    // On carry nothing is stored, and sys_desc_table keeps its zero bytes.
    if (answer.eflags & eflags_carry) return -1;

    // FS is borrowed to reach the BIOS table at ES:BX and is put back afterwards.
    const uint16_t saved_fs = seg_fs_get();
    const uint16_t table = reg_low16(answer.ebx);
    seg_fs_set(answer.es);
    // The table's first word is its length; the copy starts at that word, so it is included.
    int length = fs_read8(table) | fs_read8(static_cast<uint16_t>(table + 1)) << 8;
    if (length > sys_desc_table_max) length = sys_desc_table_max;
    copy_in_from_fs(setup_record.sys_desc_table, table, static_cast<uint16_t>(length));
    seg_fs_set(saved_fs);
    return 0;
}

void ist_query() {
    // At level 5 or lower, ist_info keeps its zeros.
    if (cpu_features.level <= 5) return;
    register_block r, answer;
    regs_init(&r);
    r.eax = speedstep_query;
    r.edx = speedstep_signature;
    bios_call(BIOS_INT_SYSTEM, &r, &answer);
    // All four registers are stored as returned, with no carry test.
    setup_record.ist_info[0] = answer.eax;
    setup_record.ist_info[1] = answer.ebx;
    setup_record.ist_info[2] = answer.ecx;
    setup_record.ist_info[3] = answer.edx;
}

extern "C" void setup_main() {
    record_header_init();
    // The serial console is set up before any con_puts, so later messages reach it.
    serial_console_from_cmdline();

    const uint32_t cmdline = setup_record.hdr.cmd_line_ptr;
    // A command line at or above 1 MiB is never scanned.
    if (cmdline < cmdline_limit && cmdline_has_flag(cmdline, "debug") > 0)
        con_puts("early console in setup code\n");

    heap_end_init();

    // A failing CPU check halts here, before any BIOS state is changed.
    if (cpu_validate() != 0) {
        con_puts("Unable to boot - please use a kernel appropriate for your CPU.\n");
        halt_forever();
    }

    memory_detect();
    keyboard_init();
    // The results of this call and of memory_detect are ignored; a failure only leaves fields
    // zero.
    read_system_config_table();
    ist_query();
    video_setup();
    enter_protected_mode();
}
