/*
 * Output-only COM1 driver: serial_init sets the line format once, and serial_put sends each byte
 * through put_raw, which polls the line status register before writing the data register.
 */
#include "serial.h"

#include "machine.h"

namespace {

constexpr uint16_t com1 = 0x3f8;
constexpr uint16_t reg_data = 0, reg_ier = 1, reg_fcr = 2, reg_lcr = 3, reg_mcr = 4, reg_lsr = 5;
constexpr uint8_t lcr_dlab = 0x80, lcr_8n1 = 0x03, lsr_thr_empty = 0x20;

void put_raw(char c) {
    // Gives up after 100000 polls and sends anyway, so a stuck or absent UART cannot hang the
    // caller.
    for (unsigned spin = 0; spin < 100000; spin++)
        if (port_in8(com1 + reg_lsr) & lsr_thr_empty) break;
    port_out8(com1 + reg_data, static_cast<uint8_t>(c));
}

}  // namespace

void serial_init() {
    port_out8(com1 + reg_ier, 0);
    // With DLAB set, offsets 0 and 1 take the divisor bytes instead of data and IER.
    port_out8(com1 + reg_lcr, lcr_dlab);
    port_out8(com1 + 0, 1);  // divisor 1: 115200 baud
    port_out8(com1 + 1, 0);
    port_out8(com1 + reg_lcr, lcr_8n1);
    port_out8(com1 + reg_fcr, 0xc7);
    port_out8(com1 + reg_mcr, 0x03);
}

void serial_put(void*, char c) {
    if (c == '\n') put_raw('\r');
    put_raw(c);
}
