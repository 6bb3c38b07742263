// The A20 gate's passes over its three methods and the 8042's drain; see a20.h. The wrap test
// that follows each method is a20_probe.cpp.
#include "a20.h"

#include <boot/bios_vectors.h>

#include "bios.h"
#include "machine.h"

namespace {

// kbc_drain gives up after 100,000 polls, or sooner after 32 status reads of 0xff. The 0xff reads
// are counted over the whole drain and need not come one after another.
constexpr uint32_t kbc_polls = 100000;
constexpr int kbc_absent_reads = 32;
constexpr uint8_t kbc_output_full = 0x01;
constexpr uint8_t kbc_input_full = 0x02;
// Port A bit 1 opens A20 and bit 0 resets the machine, so a20_port_a sets the first bit and always
// clears the second.
constexpr uint8_t port_a_a20 = 0x02;
constexpr uint8_t port_a_reset = 0x01;

void out_delayed(uint16_t port, uint8_t value) {
    port_out8(port, value);
    io_delay();
}

// The BIOS's answer in the carry flag is not read; the probe that follows decides whether the
// request worked.
void a20_bios() {
    register_block r;
    regs_init(&r);
    r.eax = 0x2401;
    bios_call(BIOS_INT_SYSTEM, &r, nullptr);
}

// Each byte goes out only after a drain has found the 8042's input buffer empty: the output-port
// command, then 0xdf, then the null command.
void a20_kbc() {
    kbc_drain();
    out_delayed(kbc_status_port, kbc_write_output_port);
    kbc_drain();
    out_delayed(kbc_data_port, kbc_output_a20_on);
    kbc_drain();
    out_delayed(kbc_status_port, kbc_null_command);
    kbc_drain();
}

void a20_port_a() {
    uint8_t v = port_in8(system_control_a);
    v = static_cast<uint8_t>((v | port_a_a20) & ~port_a_reset);
    out_delayed(system_control_a, v);
}

}  // namespace

int kbc_drain() {
    int absent_reads = 0;
    for (uint32_t poll = 0; poll < kbc_polls; ++poll) {
        io_delay();
        const uint8_t status = port_in8(kbc_status_port);
        if (status == 0xff && ++absent_reads == kbc_absent_reads) return -1;
        // A pending output byte is read and dropped, and the poll goes on. The drain returns 0
        // only when both the output and input buffers are empty.
        if (status & kbc_output_full) {
            io_delay();
            port_in8(kbc_data_port);
        } else if (!(status & kbc_input_full)) {
            return 0;
        }
    }
    return -1;
}

int a20_enable() {
    for (int pass = 0; pass < a20_passes; ++pass) {
        if (a20_probe(a20_quick_tries)) return 0;

        a20_bios();
        if (a20_probe(a20_quick_tries)) return 0;

        const int kbc = kbc_drain();
        if (a20_probe(a20_quick_tries)) return 0;

        // The 8042 is written to only when the drain found it empty. After this method and the
        // port A method, the probe runs a20_slow_tries rather than 32 tries.
        if (kbc == 0) {
            a20_kbc();
            if (a20_probe(a20_slow_tries)) return 0;
        }

        a20_port_a();
        if (a20_probe(a20_slow_tries)) return 0;
    }
    return -1;
}
