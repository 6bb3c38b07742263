// The setup console; see console.h.
#include "console.h"

#include <boot/bios_vectors.h>

#include "bios.h"
#include "machine.h"

__attribute__((section(".data"))) uint32_t serial_console_port = 0;

namespace {

constexpr uint8_t teletype_output = 0x0e;

void serial_putchar(uint16_t port, uint8_t c) {
    // Bounded wait for an empty transmitter; the character goes out whatever came of it.
    for (uint32_t reads = 1;; ++reads) {
        if (port_in8(port + uart_line_status) & uart_tx_empty) break;
        if (reads == uart_tx_wait_reads) break;
        cpu_pause();
    }
    port_out8(port + uart_tx, c);
}

void put_byte(uint8_t c) {
    register_block r;
    regs_init(&r);
    r.eax = reg_with_low8(reg_with_high8(r.eax, teletype_output), c);
    r.ebx = 0x0007;  // page 0, colour 7
    r.ecx = 1;
    bios_call(BIOS_INT_VIDEO, &r, nullptr);

    if (serial_console_port) serial_putchar(static_cast<uint16_t>(serial_console_port), c);
}

}  // namespace

// Not recursive for the newline's carriage return: the setup's stack bound is computed over a
// call graph without cycles.
void con_putchar(int c) {
    if (c == '\n') put_byte('\r');
    put_byte(static_cast<uint8_t>(c));
}

void con_puts(const char* text) {
    for (; *text; ++text) con_putchar(static_cast<uint8_t>(*text));
}
