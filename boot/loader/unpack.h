// The loader's main routine and its steps: clear stale record bytes, set up the console and
// the heap, inflate the payload into the output, place the kernel's ELF segments and apply
// its relocation list. Every failure ends in fatal_error with the step's own message.
//
// The output area is [output, output + output_length): the inflated payload (the kernel's ELF
// file followed by its relocation list) and, after placing, the kernel's segments. Nothing
// here writes outside it, except a relocated field at the very end of the area (its bound is
// inclusive), which the build keeps clear of the loader's moved copy.
#pragma once

#include <stdint.h>

#pragma GCC visibility push(hidden)

extern "C" {

constexpr uint32_t kernel_phys_base = 0x200000;    // physical link address of the kernel
constexpr uint32_t kernel_virt_base = 0x80200000;  // virtual link address of its first byte
constexpr uint32_t output_alignment = 0x2000;      // least alignment of the output
constexpr uint32_t heap_address_limit = 0x77ffffff;

// Runs every step and returns the address at which the kernel is entered (the output).
uint32_t unpack_kernel(uint32_t record, uint32_t heap, uint32_t payload, uint32_t payload_length,
                       uint32_t output, uint32_t output_length);

// Zeroes the record's stale ranges when its sentinel byte is nonzero.
void clear_stale_boot_fields(uint32_t record);

// Reads the screen description of the record in boot_record_ptr into the console globals,
// its rows cut to what the text buffer holds (text_screen_of).
void console_setup();

// Copies every PT_LOAD segment of the ELF file at the start of the output to its place.
void load_elf_segments(uint32_t output, uint32_t output_length);

// Adds output - kernel_phys_base to every field named by the relocation list, which ends at
// the last byte of the output and is walked backwards to its leading zero.
void apply_relocations(uint32_t output, uint32_t output_length);
}

#pragma GCC visibility pop
