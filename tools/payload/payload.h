// The kernel payload: one gzip member holding the kernel proper's ELF file followed at once by
// its relocation list (a zero u32, then the ascending link-time virtual addresses of every
// absolute 32-bit field). Built from the kernel as linked with --emit-relocs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "elf32.h"
#include "gzip_member.h"

namespace payload {

// The kernel proper's first segment is linked at this physical address; its virtual addresses
// are physical + kernel_virtual_offset.
constexpr uint32_t kernel_link_physical = 0x200000;
constexpr uint32_t kernel_virtual_offset = 0x80000000;

// Thrown for a kernel that cannot be carried; the message says why.
struct payload_error {
    std::string message;
};

// Every absolute 32-bit field of the loaded sections (R_386_32 against a symbol that is not
// absolute), ascending, unaligned ones included. Throws payload_error for relocation kinds the
// unpacker cannot apply (GOT entries, 8/16-bit absolute fields, unknown types), for duplicate
// fields and when the file carries no relocation records at all (not linked with
// --emit-relocs).
std::vector<uint32_t> extract_relocations(const elf32::file& linked);

// The ELF file as carried: its bytes up to the end of the last segment's file data, with the
// section header fields cleared (nothing past the segments is needed to unpack it).
std::vector<uint8_t> trim_elf(const elf32::file& linked);

// Checks the layout rules of a carried ELF file whose relocation list starts at list_offset:
// the first loadable segment is linked at physical 0x200000 and is the entry; virtual =
// physical + 0x80000000; each destination (p_paddr - 0x200000) lies at or below its file
// offset and does not reach the file bytes of a later segment or the list. Also that every
// relocation names four bytes inside a segment's file data. Throws payload_error.
void check_layout(const elf32::file& carried, uint32_t list_offset,
                  const std::vector<uint32_t>& relocs);

// Zero u32, then each entry, little-endian.
std::vector<uint8_t> encode_list(const std::vector<uint32_t>& relocs);

// Inflates the member with zlib, offering in_step bytes of input and out_step bytes of output
// room per call (0 = all remaining), and returns the largest excess of output written over
// payload bytes consumed (the 10-byte gzip header counted as consumed) seen after any call.
// Stores the inflated data in *inflated when given. Throws payload_error for a member that is
// not well formed or whose trailer does not match the data.
uint64_t simulate_max_lead(const std::vector<uint8_t>& gz, size_t in_step, size_t out_step,
                           std::vector<uint8_t>* inflated = nullptr);

// The lead of in-place inflation, as the build takes it: the most by which the output written
// ever runs ahead of the payload bytes the decoder has begun to read (the gzip header counted
// as read). When the payload's first byte lies at least this far above the output's first
// byte, no output byte lands on a payload byte that is still to be read.
// Measured with one input byte and unbounded output room per call: each call reads its byte
// and writes all the output that the bits read so far decide, so every worst state, just after
// a write and before the next read, is seen. Output room offered in small steps is no measure:
// zlib then reads the next symbol's bytes before it finds no room to write it, the state after
// the write is never seen and the lead comes out a byte short where a symbol ends inside a byte.
uint64_t max_inflation_lead(const std::vector<uint8_t>& gz,
                            std::vector<uint8_t>* inflated = nullptr);

struct built_payload {
    std::vector<uint8_t> gz;
    uint32_t isize = 0;  // ELF file + relocation list
    uint32_t elf_size = 0;
    uint64_t max_lead = 0;
    size_t reloc_count = 0;
    deflate_encoder encoder = deflate_encoder::libdeflate;
};

// The whole chain: relocations, trimmed ELF, layout check, the smaller gzip member of the two
// encoders (zopfli only for inflated data up to zopfli_bound bytes), a check that it inflates
// to the data, and its max_inflation_lead.
built_payload make_payload(const elf32::file& linked, size_t zopfli_bound = zopfli_max_input);

// "payload_isize = 0x...;\npayload_max_lead = 0x...;\n" for the loader's linker script.
std::string linker_fragment(const built_payload& p);

}  // namespace payload
