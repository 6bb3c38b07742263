// memory_detect: the three BIOS memory-size methods; see memory.h.
#include "memory.h"

#include <boot/bios_vectors.h>

#include "bios.h"
#include "record.h"

namespace {

// E801h: the KiB between 1 MiB and 16 MiB when none of them is missing.
constexpr uint16_t kib_below_16m = 0x3c00;

// The receive buffer of one E820 answer, outside the record.
boot::e820_entry e820_buffer;

bool carry(const register_block& r) { return r.eflags & eflags_carry; }

// E820: entries until the BIOS says the last one, the record is full, carry is set or the
// signature is wrong (which drops every entry). Returns the number stored.
int detect_e820() {
    register_block r, answer;
    regs_init(&r);
    r.eax = 0xe820;
    r.ecx = sizeof e820_buffer;
    r.edx = e820_smap;
    r.edi = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&e820_buffer));

    unsigned count = 0;
    do {
        bios_call(BIOS_INT_SYSTEM, &r, &answer);
        r.ebx = answer.ebx;
        if (carry(answer)) break;
        if (answer.eax != e820_smap) {
            count = 0;
            break;
        }
        setup_record.e820_map[count++] = e820_buffer;
    } while (count < boot::e820_max_entries && r.ebx != 0);

    setup_record.e820_entries = static_cast<uint8_t>(count);
    return static_cast<int>(count);
}

// E801h: KiB above 1 MiB, stopping at a gap below 16 MiB. Returns 1 when alt_mem_k was set.
int detect_e801() {
    register_block r, answer;
    regs_init(&r);
    r.eax = 0xe801;
    bios_call(BIOS_INT_SYSTEM, &r, &answer);
    if (carry(answer)) return 0;

    uint16_t below_16m = reg_low16(answer.eax);  // KiB from 1 MiB to 16 MiB
    uint16_t above_16m = reg_low16(answer.ebx);  // 64 KiB blocks above 16 MiB
    if (reg_low16(answer.ecx) || reg_low16(answer.edx)) {
        below_16m = reg_low16(answer.ecx);
        above_16m = reg_low16(answer.edx);
    }
    if (below_16m > kib_below_16m) return 0;
    setup_record.alt_mem_k =
        below_16m == kib_below_16m ? uint32_t{above_16m} * 64 + kib_below_16m : below_16m;
    return 1;
}

// INT 15h AH=88h: KiB above 1 MiB. Returns 1 when extended_mem_kb was set.
int detect_88() {
    register_block r, answer;
    regs_init(&r);
    r.eax = 0x8800;
    bios_call(BIOS_INT_SYSTEM, &r, &answer);
    if (carry(answer)) return 0;
    setup_record.screen.extended_mem_kb = reg_low16(answer.eax);
    return 1;
}

}  // namespace

int memory_detect() {
    int found = 0;
    found |= detect_e820() > 0;
    found |= detect_e801();
    found |= detect_88();
    return found ? 0 : -1;
}
