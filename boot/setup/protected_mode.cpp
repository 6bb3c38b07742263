// enter_protected_mode and the setup's descriptor tables; see protected_mode.h.
#include "protected_mode.h"

#include <boot/selectors.h>

#include "a20.h"
#include "bios.h"
#include "console.h"
#include "machine.h"
#include "record.h"
#include "setup_layout.h"

namespace {

constexpr uint16_t cmos_index_port = 0x70;
constexpr uint8_t cmos_nmi_blocked = 0x80;
constexpr uint16_t coprocessor_busy_port = 0xf0;
constexpr uint16_t coprocessor_reset_port = 0xf1;
constexpr uint16_t pic_master_mask = 0x21;
constexpr uint16_t pic_slave_mask = 0xa1;
constexpr uint8_t pic_all_masked = 0xff;
constexpr uint8_t pic_all_but_cascade = 0xfb;

constexpr uint16_t gdt_limit = setup_gdt_entries * 8 - 1;

static_assert(BOOT_CODE_SELECTOR == 2 * 8 && BOOT_DATA_SELECTOR == 3 * 8 &&
              SETUP_TSS_SELECTOR == 4 * 8);

// An empty interrupt table: any interrupt before the kernel's own table shuts the machine down.
const descriptor_table_pointer idt_pointer = {0, 0};

descriptor_table_pointer gdt_pointer;  // filled at run time: the segment is known only then

void out_delayed(uint16_t port, uint8_t value) {
    port_out8(port, value);
    io_delay();
}

}  // namespace

alignas(16) uint64_t setup_gdt[setup_gdt_entries] = {
    0,
    0,
    0x00cf9b000000ffffull,  // code: base 0, 4 GiB, 32-bit, execute/read, accessed
    0x00cf93000000ffffull,  // data: base 0, 4 GiB, 32-bit, read/write, accessed
    0x0000890010000067ull,  // task state: base 0x1000, limit 0x67, available 32-bit
};

void enter_protected_mode() {
    const boot::setup_header& hdr = setup_record.hdr;
    if (hdr.realmode_swtch) {
        realmode_hook_call(hdr.realmode_swtch);
    } else {
        irq_disable();
        out_delayed(cmos_index_port, cmos_nmi_blocked);
    }

    if (a20_enable() != 0) {
        con_puts("A20 gate not responding, unable to boot...\n");
        halt_forever();
    }

    out_delayed(coprocessor_busy_port, 0);
    out_delayed(coprocessor_reset_port, 0);

    out_delayed(pic_slave_mask, pic_all_masked);
    out_delayed(pic_master_mask, pic_all_but_cascade);

    idt_load(&idt_pointer);

    const uint32_t segment_base = uint32_t{seg_ds_get()} * 16;
    gdt_pointer.limit = gdt_limit;
    gdt_pointer.base = segment_base + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(setup_gdt));
    gdt_load(&gdt_pointer);

    pm_jump_16(hdr.code32_start,
               segment_base + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&setup_record)));
}
