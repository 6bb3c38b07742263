// The setup console: BIOS teletype output, mirrored to an early serial port once one is set up.
#pragma once

#include <stdint.h>

#include "uart.h"

// Base I/O port of the mirrored UART, 0 for none. Zero from the setup's first instruction (it
// lives in initialised data, so it reads 0 before the entry code clears anything); written
// only by serial_port_setup.
extern uint32_t serial_console_port;

// Status reads before a character is sent anyway.
constexpr uint32_t uart_tx_wait_reads = 65535;

// Writes the low 8 bits of c; a newline goes out as carriage return then line feed, on the
// screen and on the serial port alike.
void con_putchar(int c);

// Writes each byte of a NUL-terminated text with con_putchar. C linkage: setup_entry.S calls it.
extern "C" void con_puts(const char* text);
