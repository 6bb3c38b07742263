// Registers of an 8250-family UART, as offsets from its base I/O port.
#pragma once

#include <stdint.h>

constexpr uint16_t uart_tx = 0;           // transmit holding register (write)
constexpr uint16_t uart_divisor_low = 0;  // while uart_divisor_latch is set
constexpr uint16_t uart_interrupt_enable = 1;
constexpr uint16_t uart_divisor_high = 1;  // while uart_divisor_latch is set
constexpr uint16_t uart_fifo_control = 2;
constexpr uint16_t uart_line_control = 3;
constexpr uint16_t uart_modem_control = 4;
constexpr uint16_t uart_line_status = 5;

constexpr uint8_t uart_divisor_latch = 0x80;  // line control: divisor latch access
constexpr uint8_t uart_tx_empty = 0x20;       // line status: transmit holding register empty

// The UART's input clock divided by 16: the speed of divisor 1.
constexpr uint32_t uart_clock = 115200;
