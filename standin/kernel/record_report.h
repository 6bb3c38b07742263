// The report of the boot-parameter record: every header field of `hdr` by name, the screen
// description, firmware and memory facts, the memory map, the setup_data chain, the command
// line and the initial RAM disk's CRC-32, and the state of the stale and kept ranges.
#pragma once

#include <stdint.h>

#include <boot/boot_params.h>

#include "report_writer.h"

// Access to physical memory that the record points at: `at` returns a pointer to len bytes at
// physical address phys, or null when they cannot be read.
struct memory_view {
    const uint8_t* (*at)(void* ctx, uint64_t phys, uint64_t len);
    void* ctx;
};

// Most setup_data records followed; a longer chain is reported as cut short.
constexpr unsigned setup_data_max_records = 64;
// Longest command line printed. A longer one is printed cut, followed by
// "cmdline_truncated=1"; "cmdline_length" always follows the line: its length in bytes up to
// the NUL, or "unreadable" when readable memory ends before a NUL, or "unterminated" when no NUL
// lies within cmdline_scan_max_bytes.
constexpr uint32_t cmdline_max_bytes = 4096;
// Farthest the NUL that ends the command line is looked for. The header's cmdline_size only
// says what the kernel accepts, and a loader may pass more (the EFI road copies all the load
// options); the bound keeps the search out of whatever lies far beyond a line that has no NUL.
constexpr uint32_t cmdline_scan_max_bytes = 0x100000;

// Nonzero bytes left in the stale ranges and in the kept gaps (record_ranges.h).
uint32_t stale_nonzero_bytes(const boot::boot_params& rec);
uint32_t kept_nonzero_bytes(const boot::boot_params& rec);

void write_record_report(report_writer& w, const boot::boot_params& rec, const memory_view& mem);
