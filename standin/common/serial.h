// COM1 (I/O base 0x3f8), an 8250-compatible UART: 115200 baud, 8 data bits, no parity, 1 stop.
#pragma once

void serial_init();
// Waits (bounded) for room in the transmitter, then sends c; '\n' goes out as "\r\n".
void serial_put(void* ctx, char c);
