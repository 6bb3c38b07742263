/*
 * Turns a kernel linked with --emit-relocs into its payload. make_payload first collects the
 * addresses of absolute 32-bit fields from the relocation sections. It then cuts the ELF file down
 * to its header, program headers and segment file data. It checks that the trimmed file's segments
 * can be moved down in place and that each field lies in segment data. Finally it appends the
 * encoded list, gzips the result, and inflates the member again one input byte at a time, both to
 * confirm it reproduces the data and to measure how far output runs ahead of input. Every failure
 * throws payload_error with its reason.
 */
#include "payload.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>

#include <zlib.h>

#include "le_bytes.h"

namespace payload {

namespace {

// Standard i386 ELF relocation type numbers, limited to those the switch in extract_relocations
// names; any other type falls to its default case and is rejected.
enum : uint32_t {
    r_386_none = 0,
    r_386_32 = 1,
    r_386_pc32 = 2,
    r_386_got32 = 3,
    r_386_plt32 = 4,
    r_386_gotoff = 9,
    r_386_gotpc = 10,
    r_386_16 = 20,
    r_386_pc16 = 21,
    r_386_8 = 22,
    r_386_pc8 = 23,
    r_386_got32x = 43,
};

// Lowercase hex with a 0x prefix; 24 bytes hold the 18 characters of the largest 64-bit value plus
// the terminator.
std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// A gzip header has exactly this length when no flag is set, which simulate_max_lead demands; an
// 8-byte trailer (CRC-32, then ISIZE) follows the deflate data.
constexpr size_t gzip_header_size = 10;

}  // namespace

std::vector<uint32_t> extract_relocations(const elf32::file& linked) {
    std::vector<uint32_t> out;
    // Set by any SHT_REL section, even one skipped below, so records that only patch debugging
    // sections still satisfy the --emit-relocs check.
    bool any_records = false;
    const auto& sections = linked.sections();
    for (uint32_t i = 0; i < sections.size(); i++) {
        const elf32::section& rel = sections[i];
        if (rel.type != elf32::sht_rel) continue;
        any_records = true;
        // rel.info names the section the records patch; an index out of range is skipped like an
        // unallocated target rather than rejected.
        if (rel.info >= sections.size() || !(sections[rel.info].flags & elf32::shf_alloc))
            continue;  // records of debugging sections: not loaded, not relocated
        // rel.link names the symbol table that this section's records index into.
        std::vector<elf32::symbol> syms = linked.symbols(rel.link);
        for (const elf32::relocation& r : linked.relocations(i)) {
            if (r.symbol >= syms.size())
                throw payload_error{"relocation at " + hex(r.offset) + " names a missing symbol"};
            const elf32::symbol& s = syms[r.symbol];
            // Symbol 0 is the null symbol, so such a field holds a plain value, as does one
            // against an SHN_ABS symbol; neither depends on where the kernel is loaded.
            bool absolute = r.symbol == 0 || s.shndx == elf32::shn_abs;
            switch (r.type) {
                case r_386_none:
                case r_386_pc32:
                case r_386_plt32:
                case r_386_gotoff:
                case r_386_gotpc:
                case r_386_pc16:
                case r_386_pc8:
                    break;  // relative to the field's own address: right at any load address
                case r_386_32:
                    // In an executable r.offset is the field's link-time virtual address, so the
                    // list holds virtual addresses.
                    if (!absolute) out.push_back(r.offset);
                    break;
                case r_386_16:
                case r_386_8:
                    // A one- or two-byte field cannot take a 32-bit load offset, so it is refused
                    // rather than left wrong.
                    if (!absolute)
                        throw payload_error{"narrow absolute field at " + hex(r.offset) +
                                            " (symbol " + std::string(s.name) +
                                            ") cannot be relocated"};
                    break;
                case r_386_got32:
                case r_386_got32x:
                    throw payload_error{
                        "GOT reference at " + hex(r.offset) + " (symbol " + std::string(s.name) +
                        "): GOT words are not relocated; build with hidden symbols"};
                default:
                    throw payload_error{"relocation type " + std::to_string(r.type) + " at " +
                                        hex(r.offset) + " is not supported"};
            }
        }
    }
    if (!any_records)
        throw payload_error{"no relocation records (link the kernel with --emit-relocs)"};
    // Sorting makes the list ascending and puts equal offsets side by side, e.g. {0x80201004,
    // 0x80200010, 0x80201004} sorts to {0x80200010, 0x80201004, 0x80201004} and adjacent_find
    // stops at 0x80201004.
    std::sort(out.begin(), out.end());
    auto dup = std::adjacent_find(out.begin(), out.end());
    if (dup != out.end()) throw payload_error{"two relocations of the field at " + hex(*dup)};
    return out;
}

std::vector<uint8_t> trim_elf(const elf32::file& linked) {
    uint64_t end = 0;
    bool loadable = false;
    for (const elf32::segment& s : linked.segments()) {
        if (s.type != elf32::pt_load) continue;
        loadable = true;
        // end becomes the furthest file byte any PT_LOAD segment needs; the 64-bit sum keeps
        // offset + filesz from wrapping.
        end = std::max<uint64_t>(end, uint64_t(s.offset) + s.filesz);
    }
    if (!loadable) throw payload_error{"no loadable segment"};
    const std::span<const uint8_t> bytes = linked.bytes();
    uint64_t table_end =
        linked.header().phoff + uint64_t(elf32::phdr_size) * linked.segments().size();
    // The 52-byte ELF32 header and the program header table are kept even when no segment's file
    // data covers them.
    end = std::max<uint64_t>({end, table_end, 52});
    if (end > bytes.size())
        throw payload_error{"a segment's file data lies beyond the end of the file"};
    // Only bytes below end are copied, so the section headers and any sections stored after the
    // segments are dropped.
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(end));
    // e_shoff (32), e_shentsize (46), e_shnum (48), e_shstrndx (50)
    std::fill(out.begin() + 32, out.begin() + 36, 0);
    std::fill(out.begin() + 46, out.begin() + 52, 0);
    return out;
}

void check_layout(const elf32::file& carried, uint32_t list_offset,
                  const std::vector<uint32_t>& relocs) {
    std::vector<elf32::segment> loads;
    for (const elf32::segment& s : carried.segments())
        if (s.type == elf32::pt_load) loads.push_back(s);
    if (loads.empty()) throw payload_error{"no loadable segment"};
    // Only the first segment must sit exactly at kernel_link_physical; later ones need only be no
    // lower, as checked in the loop.
    if (loads[0].paddr != kernel_link_physical)
        throw payload_error{"first loadable segment is linked at physical " + hex(loads[0].paddr) +
                            ", not " + hex(kernel_link_physical)};
    if (carried.header().entry != loads[0].vaddr)
        throw payload_error{"entry " + hex(carried.header().entry) +
                            " is not the first byte of the first loadable segment"};
    for (size_t i = 0; i < loads.size(); i++) {
        const elf32::segment& s = loads[i];
        std::string name = "segment " + std::to_string(i);
        if (s.paddr < kernel_link_physical)
            throw payload_error{name + " is linked below physical " + hex(kernel_link_physical)};
        if (s.vaddr != s.paddr + kernel_virtual_offset)
            throw payload_error{name + ": virtual address " + hex(s.vaddr) + " is not physical " +
                                hex(s.paddr) + " + " + hex(kernel_virtual_offset)};
        if (s.filesz > s.memsz)
            throw payload_error{name + " has more file bytes than memory bytes"};
        // dest is where the segment's file bytes go, counted from the carried file's start; e.g. a
        // segment linked at physical 0x201000 with file offset 0x1000 gets dest 0x1000, which
        // passes the next check.
        uint64_t dest = s.paddr - kernel_link_physical;
        // dest at or below the offset means each segment's bytes move down or stay put, never up.
        if (dest > s.offset)
            throw payload_error{name + ": destination " + hex(dest) +
                                " lies above its file offset " + hex(s.offset)};
        uint64_t dest_end = dest + s.filesz;
        // The destination must end at or before the file offset of every later segment with file
        // bytes; segments with filesz 0 have no file data to overwrite.
        for (size_t j = i + 1; j < loads.size(); j++)
            if (loads[j].filesz && dest_end > loads[j].offset)
                throw payload_error{name + ": destination reaches the file bytes of segment " +
                                    std::to_string(j)};
        // list_offset is the trimmed file size, where make_payload appends the list, so no
        // destination may overlap it.
        if (dest_end > list_offset)
            throw payload_error{name + ": destination reaches the relocation list"};
    }
    for (uint32_t r : relocs) {
        bool inside = std::any_of(loads.begin(), loads.end(), [r](const elf32::segment& s) {
            // All four bytes must lie below vaddr + filesz; bytes between filesz and memsz exist
            // only in memory, not in the carried file.
            return r >= s.vaddr && uint64_t(r) + 4 <= uint64_t(s.vaddr) + s.filesz;
        });
        if (!inside)
            throw payload_error{"relocated field at " + hex(r) +
                                " is not inside the file data of a loadable segment"};
    }
}

std::vector<uint8_t> encode_list(const std::vector<uint32_t>& relocs) {
    // The vector is zero-initialised, so the extra leading word stays zero and entries start at
    // byte 4; e.g. {0x80200010} encodes as 00 00 00 00 10 00 20 80.
    std::vector<uint8_t> out(4 * (relocs.size() + 1));
    for (size_t i = 0; i < relocs.size(); i++) elf32::put_le32(&out[4 * (i + 1)], relocs[i]);
    return out;
}

uint64_t simulate_max_lead(const std::vector<uint8_t>& gz, size_t in_step, size_t out_step,
                           std::vector<uint8_t>* inflated) {
    // Bytes 0 and 1 are the gzip magic and byte 2 is method 8, deflate; the size test ensures the
    // header and trailer are present.
    if (gz.size() < gzip_header_size + 8 || gz[0] != 0x1f || gz[1] != 0x8b || gz[2] != 8)
        throw payload_error{"not a gzip member"};
    if (gz[3] != 0)
        throw payload_error{"gzip flags set; the payload carries no optional header fields"};
    const uint8_t* trailer = gz.data() + gz.size() - 8;
    uint32_t isize = elf32::get_le32(trailer + 4);
    // ISIZE sizes the output buffer, with at least one byte when ISIZE is 0.
    std::vector<uint8_t> out(std::max<uint32_t>(isize, 1));

    z_stream z{};
    // Negative window bits make zlib read raw deflate, because the header is checked here by hand
    // and the trailer below.
    if (inflateInit2(&z, -15) != Z_OK) throw payload_error{"cannot set up zlib inflate"};
    const uint8_t* in = gz.data() + gzip_header_size;
    size_t in_left = gz.size() - gzip_header_size - 8;
    size_t out_done = 0;
    uint64_t max_lead = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0) {
            // A step of 0 offers all remaining input; new input is offered only once the previous
            // chunk is used up.
            size_t n = in_step ? std::min(in_step, in_left) : in_left;
            z.next_in = const_cast<Bytef*>(in);
            z.avail_in = static_cast<uInt>(n);
            in += n;
            in_left -= n;
        }
        size_t room = out.size() - out_done;
        z.next_out = out.data() + out_done;
        // Room never exceeds the ISIZE-sized buffer, so a stream longer than ISIZE runs out of
        // room.
        z.avail_out = static_cast<uInt>(out_step ? std::min(out_step, room) : room);
        uInt offered_in = z.avail_in, offered_out = z.avail_out;
        rc = inflate(&z, Z_NO_FLUSH);
        out_done = z.total_out;
        // The header counts as consumed: after 30 deflate bytes read and 100 bytes written,
        // consumed is 40 and the lead is 60.
        uint64_t consumed = gzip_header_size + z.total_in;
        if (z.total_out > consumed) max_lead = std::max<uint64_t>(max_lead, z.total_out - consumed);
        // Z_BUF_ERROR with neither input nor output used means no progress. With no room left, the
        // data outran ISIZE; otherwise the input ran out before the stream end.
        if (rc == Z_BUF_ERROR && offered_in == z.avail_in && offered_out == z.avail_out) {
            inflateEnd(&z);
            throw payload_error{z.avail_out == 0 ? "inflated data is longer than ISIZE says"
                                                 : "deflate data ends early"};
        }
        // Z_BUF_ERROR with progress only means zlib needs more input or room, so the loop
        // continues.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            inflateEnd(&z);
            throw payload_error{"damaged deflate data"};
        }
    }
    uLong total_in = z.total_in, total_out = z.total_out;
    inflateEnd(&z);
    // The deflate stream must end exactly where the trailer begins.
    if (total_in != gz.size() - gzip_header_size - 8)
        throw payload_error{"bytes between the deflate data and the trailer"};
    if (total_out != isize)
        throw payload_error{"ISIZE " + hex(isize) + " differs from the inflated length " +
                            hex(total_out)};
    // crc32 started from 0 is the gzip CRC-32 and is compared with the trailer's first word.
    if (crc32(0, out.data(), static_cast<uInt>(total_out)) != elf32::get_le32(trailer))
        throw payload_error{"CRC-32 of the inflated data differs from the trailer"};
    if (inflated) {
        // Drops the spare byte kept for an ISIZE of 0.
        out.resize(total_out);
        *inflated = std::move(out);
    }
    return max_lead;
}

uint64_t max_inflation_lead(const std::vector<uint8_t>& gz, std::vector<uint8_t>* inflated) {
    return simulate_max_lead(gz, 1, 0, inflated);
}

built_payload make_payload(const elf32::file& linked, size_t zopfli_bound) {
    if (linked.header().type != elf32::et_exec) throw payload_error{"not an executable ELF file"};
    std::vector<uint32_t> relocs = extract_relocations(linked);
    // Relocations are read from the untrimmed file because trimming drops the section headers they
    // are found through.
    elf32::file carried(linked.name(), trim_elf(linked));
    uint32_t elf_size = static_cast<uint32_t>(carried.bytes().size());
    // elf_size is where the list starts in data, so it serves as list_offset.
    check_layout(carried, elf_size, relocs);

    std::vector<uint8_t> data(carried.bytes().begin(), carried.bytes().end());
    std::vector<uint8_t> list = encode_list(relocs);
    data.insert(data.end(), list.begin(), list.end());

    built_payload p;
    chosen_member member = smallest_gzip_member(data, zopfli_bound);
    p.gz = std::move(member.gz);
    p.encoder = member.encoder;
    p.isize = static_cast<uint32_t>(data.size());
    p.elf_size = elf_size;
    p.reloc_count = relocs.size();
    std::vector<uint8_t> check;
    // Inflating the chosen member again both measures the lead and yields check, which must match
    // data byte for byte.
    p.max_lead = max_inflation_lead(p.gz, &check);
    if (check != data) throw payload_error{"inflated payload differs from its input"};
    return p;
}

std::string linker_fragment(const built_payload& p) {
    // Both values are hex assignments, e.g. "payload_isize = 0x1a2b0;".
    return "/* kernel payload: inflated size, and the most output written beyond the payload\n"
           "   bytes consumed (gzip header included) at any point of its inflation */\n"
           "payload_isize = " +
           hex(p.isize) + ";\npayload_max_lead = " + hex(p.max_lead) + ";\n";
}

}  // namespace payload
