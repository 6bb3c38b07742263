// Words of the kernel command line, read in place through FS, and the early serial port
// options "earlyprintk" and "console".
//
// The command line is addressed as segment = address >> 4, offset = address & 0xf; the scan
// ends at the first NUL or after offset 0xffff. Separators are the bytes 0x01-0x20; names and
// flags compare byte for byte. Callers apply the 1 MiB rule (cmdline_limit, record.h) first.
#pragma once

#include <stdint.h>

// Copies the value of the last word name=value into buffer (at most size - 1 characters and a
// NUL; an empty text when there is no such word). Returns the full length of that value, or -1
// when address is 0 (buffer untouched) or no such word exists. size 0: buffer never written.
int cmdline_get_value(uint32_t address, const char* name, char* buffer, int size);

// Position of the first word equal to word (1 for the command line's first byte), 0 when there
// is none, -1 when address is 0. Only a positive result means present.
int cmdline_has_flag(uint32_t address, const char* word);

// Sets up the early serial port from "earlyprintk", else from "console", of the record's
// command line. Does nothing for a command line at or above 1 MiB.
void serial_console_from_cmdline();

// Programs the UART at port to 8N1 at baud (115200 / baud as the divisor), FIFO and interrupts
// off, DTR and RTS on; then the console mirrors to it.
void serial_port_setup(int port, int baud);

// count bytes between the setup's own segment (a near pointer) and offset far_off of the
// segment in FS; four bytes at a time, then the rest. Every segment register stays as it was.
void copy_in_from_fs(void* dst, uint16_t far_src, uint16_t count);
void copy_out_to_fs(uint16_t far_dst, const void* src, uint16_t count);
