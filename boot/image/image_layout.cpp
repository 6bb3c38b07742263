// Layout pass of the joiner: reads what the parts export and computes every value of the
// image, refusing inputs that do not fit together.
#include "image_join.h"
#include "join_error.h"
#include "header_fields.h"
#include "header_layout.h"
#include "le_bytes.h"
#include "part_elf.h"

#include <boot/boot_params.h>
#include <boot/setup_signature.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace image {

// The places and values header.S assembles (header_layout.h), pinned to the joiner's fixed
// places and to the declaration of the header.
constexpr uint32_t header_field_at(size_t offset) {
    return uint32_t(boot::header_image_offset + offset);
}
// The image offset of the header field of that name.
#define HEADER_FIELD_AT(field) header_field_at(offsetof(boot::setup_header, field))
// Each static_assert ties a define that header.S assembles with to the joiner's constant or to the
// header's declaration, so moving a field in only one place fails the build instead of producing a
// misplaced image.
static_assert(IMAGE_E_LFANEW == e_lfanew_offset);
static_assert(IMAGE_PE_HEADERS == pe_header_offset);
static_assert(IMAGE_PE_AREA_END == pe_area_end);
static_assert(IMAGE_HEADER == header_field_at(offsetof(boot::setup_header, setup_sects)));
static_assert(IMAGE_HEADER_JUMP == header_field_at(offsetof(boot::setup_header, jump)));
static_assert(IMAGE_HEADER_MAGIC == header_field_at(offsetof(boot::setup_header, header)));
static_assert(IMAGE_HEADER_KERNEL_VERSION ==
              header_field_at(offsetof(boot::setup_header, kernel_version)));
static_assert(IMAGE_HEADER_HEAP_END_PTR ==
              header_field_at(offsetof(boot::setup_header, heap_end_ptr)));
static_assert(IMAGE_HEADER_KERNEL_ALIGNMENT ==
              header_field_at(offsetof(boot::setup_header, kernel_alignment)));
static_assert(IMAGE_HEADER_PAYLOAD_OFFSET ==
              header_field_at(offsetof(boot::setup_header, payload_offset)));
static_assert(IMAGE_SETUP_ENTRY == header_field_at(sizeof(boot::setup_header)));
static_assert(IMAGE_SETUP_ENTRY == setup_entry_offset);
static_assert(HEADER_BOOT_FLAG == boot::boot_sector_signature);
static_assert(HEADER_VERSION == boot::protocol_version);
static_assert(HEADER_LOADFLAGS == boot::LOADED_HIGH);
static_assert(HEADER_XLOADFLAGS == boot::XLF_EFI_HANDOVER_32);

namespace {

// Rounds v up to a multiple of a, which must be nonzero: align_up(0x3a4, 16) = 0x3b0, and an
// aligned value stays put. uint64_t keeps v + a - 1 from wrapping for 32-bit inputs.
uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// v & (v - 1) clears the lowest set bit, leaving zero only when exactly one bit was set.
bool is_power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The assembled first sector and header must carry the format's fixed marks, and leave the
// bytes that the joiner writes free.
void check_first_sector(const setup_part& s) {
    auto fail = [&](const std::string& what) { throw join_error(s.bin_name, what); };
    const auto& b = s.bytes;
    // This size check comes first because every test below reads bytes below setup_entry_offset,
    // 0x268.
    if (b.size() < setup_entry_offset)
        fail("only " + std::to_string(b.size()) +
             " bytes, too short for the first sector and the boot-protocol header");
    if (b[0] != 'M' || b[1] != 'Z') fail("does not start with the MZ signature");
    // The e_lfanew bytes and the PE area must come zero from the assembly, since the joiner fills
    // them later.
    for (uint32_t i = e_lfanew_offset; i < e_lfanew_offset + 4; ++i)
        if (b[i] != 0) fail("byte " + hex(i) + " of e_lfanew is not free for the joiner");
    for (uint32_t i = pe_header_offset; i < pe_area_end; ++i)
        if (b[i] != 0)
            fail("byte " + hex(i) + " lies in the room for the PE headers and is not zero");
    if (b[pe_area_end] != 0xff || b[pe_area_end + 1] != 0xff)
        fail("bytes " + hex(pe_area_end) + " and " + hex(pe_area_end + 1) + " are not 0xff");
    if (IMAGE_HEADER_GET(b.data(), boot_flag) != boot::boot_sector_signature)
        fail("no boot-sector signature " + hex(boot::boot_sector_signature) + " at " +
             hex(HEADER_FIELD_AT(boot_flag)));
    if (IMAGE_HEADER_GET(b.data(), header) != boot::header_magic)
        fail("no boot-protocol header magic \"HdrS\" at " + hex(HEADER_FIELD_AT(header)));
    if (IMAGE_HEADER_GET(b.data(), version) != boot::protocol_version)
        fail("boot-protocol version " + hex(IMAGE_HEADER_GET(b.data(), version)) + ", not " +
             hex(boot::protocol_version));
    // A short jump (EB rel8); rel8 counts from the jump's end.
    const uint8_t* jump = b.data() + HEADER_FIELD_AT(jump);
    // Worked case: the two-byte jump field at 0x200 ends at 0x202, so rel8 must be 0x66 to reach
    // 0x268. rel8 is read unsigned, so a backward jump never matches.
    const uint32_t jump_end = HEADER_FIELD_AT(jump) + sizeof(boot::setup_header::jump);
    if (jump[0] != 0xeb || jump_end + jump[1] != setup_entry_offset)
        fail("the jump at " + hex(HEADER_FIELD_AT(jump)) + " does not lead to " +
             hex(setup_entry_offset));
}

}  // namespace

setup_part read_setup_part(const part_elf& elf, std::string bin_name, std::vector<uint8_t> bin) {
    setup_part s;
    s.bin_name = std::move(bin_name);
    s.elf_name = elf.name();
    s.bytes = std::move(bin);
    // The values are taken as linked; check_setup_part tests them against the image format during
    // compute_layout.
    s.setup_entry = elf.require_symbol("setup_entry");
    s.setup_sig = elf.require_symbol("setup_sig");
    s.kernel_version_text = elf.require_symbol("kernel_version_text");
    s.zeroed_start = elf.require_symbol("setup_zeroed_start");
    s.zeroed_end = elf.require_symbol("setup_zeroed_end");
    return s;
}

pm_part read_pm_part(const part_elf& elf, std::string bin_name, std::vector<uint8_t> bin) {
    pm_part p;
    p.bin_name = std::move(bin_name);
    p.elf_name = elf.name();
    p.bytes = std::move(bin);
    p.entry32 = elf.require_symbol("entry32");
    p.pe_entry = elf.require_symbol("pe_entry");
    p.handover_entry = elf.require_symbol("handover_entry");
    p.relocate_self = elf.require_symbol("relocate_self");
    p.payload_start = elf.require_symbol("payload_start");
    p.payload_end = elf.require_symbol("payload_end");
    p.relocated_continue = elf.require_symbol("relocated_continue");
    p.extract_offset = elf.require_symbol("extract_offset");
    p.payload_isize = elf.require_symbol("payload_isize");
    p.zeroed_start = elf.require_symbol("zeroed_start");
    p.zeroed_end = elf.require_symbol("zeroed_end");
    p.pm_file_end = elf.require_symbol("pm_file_end");
    return p;
}

kernel_facts read_kernel_facts(const part_elf& elf) {
    kernel_facts k;
    k.name = elf.name();
    // start begins at the maximum so the first counted segment sets it, and sums are taken in 64
    // bits so paddr + memsz cannot wrap. Example: segments at 0x1000000 (memsz 0x200000) and
    // 0x1200000 (memsz 0x80000) give the span 0x1000000 to 0x1280000.
    uint64_t start = UINT64_MAX, end = 0;
    for (const auto& seg : elf.segments()) {
        if (seg.type != elf32::pt_load || seg.memsz == 0) continue;
        start = std::min<uint64_t>(start, seg.paddr);
        end = std::max<uint64_t>(end, uint64_t(seg.paddr) + seg.memsz);
    }
    // end stays 0 only when no loadable segment with memory was seen, because each counted segment
    // adds a nonzero memsz to its address.
    if (end == 0) throw join_error(k.name, "no loadable segment");
    if (end > UINT32_MAX) throw join_error(k.name, "loadable segments reach past 4 GiB");
    k.span_start = uint32_t(start);
    k.span_end = uint32_t(end);
    return k;
}

namespace {

// The real-mode part's link against the image format: entry, signature, version text, zeroed
// area.
void check_setup_part(const setup_part& s) {
    check_first_sector(s);
    auto setup_fail = [&](const std::string& what) { throw join_error(s.elf_name, what); };
    if (s.setup_entry != setup_entry_offset)
        setup_fail("setup_entry at " + hex(s.setup_entry) + ", not at " + hex(setup_entry_offset));
    // setup_sig must be the bin's last four bytes, which also keeps the signature read below
    // inside the buffer; the 64-bit sum stops a setup_sig near 4 GiB from wrapping into a match.
    if (uint64_t(s.setup_sig) + 4 != s.bytes.size())
        setup_fail("setup_sig at " + hex(s.setup_sig) + " is not the last initialised dword (" +
                   s.bin_name + " has " + hex(s.bytes.size()) + " bytes)");
    if (elf32::get_le32(s.bytes.data() + s.setup_sig) != SETUP_SIGNATURE)
        throw join_error(s.bin_name, "no setup signature 0x5a5aaa55 at " + hex(s.setup_sig));
    // memchr searches only from the text to the signature, so a text without a NUL before the
    // signature is refused.
    if (s.kernel_version_text < setup_entry_offset || s.kernel_version_text >= s.setup_sig ||
        !std::memchr(s.bytes.data() + s.kernel_version_text, 0,
                     s.setup_sig - s.kernel_version_text))
        setup_fail("kernel_version_text at " + hex(s.kernel_version_text) +
                   " is not a NUL-terminated text between the header and the signature");
    if (s.zeroed_start != align_up(s.bytes.size(), 16))
        setup_fail("setup_zeroed_start at " + hex(s.zeroed_start) +
                   ", not at the first 16-byte boundary after the signature");
    // 0xffff bounds the area to the real-mode part's 64 KiB segment; its end becomes heap_end_ptr.
    if (s.zeroed_end < s.zeroed_start || s.zeroed_end > 0xffff)
        setup_fail("setup_zeroed_end at " + hex(s.zeroed_end) +
                   " does not end the zero-initialised area inside the segment");
}

// The real-mode part's sectors, the header values taken from it, and its kernel alignment.
void place_setup_part(const setup_part& s, image_layout& l) {
    // Room for the 32-byte .reloc block is added behind the bin before rounding to sectors: 0x1e00
    // bytes plus 0x20 round up to 0x2000, 16 sectors, of which setup_sects counts 15 because the
    // first sector is not counted.
    l.setup_length = uint32_t(align_up(s.bytes.size() + reloc_block_size, sector_size));
    l.setup_sects = l.setup_length / sector_size - 1;
    // setup_sects is a one-byte header field, so at most 255 sectors fit.
    if (l.setup_sects > 0xff)
        throw join_error(s.bin_name, "the real-mode part needs " + std::to_string(l.setup_sects) +
                                         " setup sectors, more than the header's byte holds");
    // The .reloc block takes the last 32 bytes of the rounded part, which the addition above left
    // free behind the bin.
    l.reloc_offset = l.setup_length - reloc_block_size;
    // A version text at 0x300 is stored as 0x100, its distance from the jump at 0x200.
    l.kernel_version = s.kernel_version_text - HEADER_FIELD_AT(jump);  // counted from the jump
    l.heap_end_ptr = s.zeroed_end;

    l.kernel_alignment = uint32_t(IMAGE_HEADER_GET(s.bytes.data(), kernel_alignment));
    const uint32_t min_alignment = uint32_t(IMAGE_HEADER_GET(s.bytes.data(), min_alignment));
    // min_alignment above 31 is refused before the shift, which would be undefined for a 32-bit
    // 1u.
    if (!is_power_of_two(l.kernel_alignment) || min_alignment > 31 ||
        l.kernel_alignment < (1u << min_alignment) || l.kernel_alignment < 0x1000)
        throw join_error(s.bin_name, "kernel_alignment " + hex(l.kernel_alignment) +
                                         " is not a power of two of at least 4 KiB and 2^" +
                                         std::to_string(min_alignment));
}

// The protected-mode part's link against the image format: entries at their offsets, whole
// 16-byte units with room for the trailer, the payload and the room its inflation needs.
void check_pm_part(const pm_part& p) {
    auto pm_fail = [&](const std::string& what) { throw join_error(p.elf_name, what); };
    struct entry {
        const char* name;
        uint32_t at;
        uint32_t want;
    };
    for (const entry& e : {entry{"entry32", p.entry32, pm_entry32_offset},
                           entry{"pe_entry", p.pe_entry, pm_pe_entry_offset},
                           entry{"handover_entry", p.handover_entry, pm_handover_offset},
                           entry{"relocate_self", p.relocate_self, pm_relocate_self_offset}})
        if (e.at != e.want)
            pm_fail(std::string(e.name) + " at " + hex(e.at) + ", the image format needs " +
                    hex(e.want));
    // pm_file_end must be a multiple of 16 because syssize counts 16-byte units, and at least the
    // 4 trailer bytes, which also keeps the subtraction below from wrapping.
    if (p.pm_file_end % 16 != 0 || p.pm_file_end < trailer_size)
        pm_fail("pm_file_end " + hex(p.pm_file_end) +
                " does not make the part a whole number of 16-byte units");
    // emit_image leaves the gap between the bytes and pm_file_end zero and puts the trailer in its
    // last four bytes.
    if (p.bytes.size() > p.pm_file_end - trailer_size)
        throw join_error(p.bin_name, hex(p.bytes.size()) +
                                         " bytes leave no room for the trailer"
                                         " before pm_file_end " +
                                         hex(p.pm_file_end));
    // E9 is a near jump whose 32-bit displacement counts from its end at offset 5, so reaching
    // 0x88 needs 0x83.
    if (p.bytes.size() < 5 || p.bytes[0] != 0xe9 ||
        elf32::get_le32(p.bytes.data() + 1) != pm_relocate_self_offset - 5)
        throw join_error(p.bin_name, "entry32 is not a near jump to relocate_self at 0x88");
    // payload_end within the bin keeps the gzip header and ISIZE reads below inside the buffer.
    if (p.payload_start <= p.relocate_self || p.payload_end <= p.payload_start ||
        p.payload_end > p.bytes.size())
        pm_fail("payload_start " + hex(p.payload_start) + " and payload_end " + hex(p.payload_end) +
                " do not enclose a payload inside the part");
    if (p.relocated_continue != p.payload_end)
        pm_fail("relocated_continue at " + hex(p.relocated_continue) +
                ", not right after the payload at " + hex(p.payload_end));
    const uint8_t* payload = p.bytes.data() + p.payload_start;
    const uint32_t payload_length = p.payload_end - p.payload_start;
    // A gzip member has at least 10 header and 8 trailer bytes and starts 1f 8b with method 8,
    // deflate; its last four bytes are ISIZE, the inflated size modulo 2^32.
    if (payload_length < 18 || payload[0] != 0x1f || payload[1] != 0x8b || payload[2] != 8)
        throw join_error(
            p.bin_name, "the payload at " + hex(p.payload_start) + " is not a deflate gzip member");
    const uint32_t gzip_isize = elf32::get_le32(payload + payload_length - 4);
    if (gzip_isize != p.payload_isize)
        pm_fail("payload_isize " + hex(p.payload_isize) + " differs from the payload's ISIZE " +
                hex(gzip_isize));
    if (p.extract_offset == 0 || p.extract_offset % 4096 != 0)
        pm_fail("extract_offset " + hex(p.extract_offset) + " is not a nonzero multiple of 4096");
    // A relocated field may start at the very end of the output, so the output plus one u32
    // must stay below the moved relocated_continue.
    if (uint64_t(p.payload_isize) + 4 > uint64_t(p.extract_offset) + p.relocated_continue)
        pm_fail("the inflated payload (" + hex(p.payload_isize) +
                " bytes) would overwrite the moved relocated_continue at extract_offset + " +
                hex(p.relocated_continue));
}

// The protected-mode part behind the real-mode part, and the header values taken from it.
void place_pm_part(const pm_part& p, image_layout& l) {
    l.pm_offset = l.setup_length;
    const uint64_t pm_length = p.pm_file_end;
    // The zeroed area must begin at or after pm_file_end, so it never overlaps bytes the file
    // carries.
    if (p.zeroed_start < pm_length || p.zeroed_end < p.zeroed_start)
        throw join_error(p.elf_name, "zero-initialised area " + hex(p.zeroed_start) + "-" +
                                         hex(p.zeroed_end) + " does not lie after the part's " +
                                         hex(pm_length) + " file bytes");
    l.pm_length = uint32_t(pm_length);
    l.syssize = l.pm_length / 16;
    // These offsets are relative to the part's start, not to the file.
    l.payload_offset = p.payload_start;
    l.payload_length = p.payload_end - p.payload_start;
    l.handover_offset = p.handover_entry;
}

// The kernel proper must lie where the alignment puts it.
void check_kernel(const kernel_facts& k, const image_layout& l) {
    // With kernel_alignment 0x200000, a lowest segment at 0x1000000 passes and one at 0x1001000
    // does not; the span start becomes pref_address.
    if (k.span_start % l.kernel_alignment != 0)
        throw join_error(k.name, "first loadable segment at " + hex(k.span_start) +
                                     ", not a multiple of kernel_alignment " +
                                     hex(l.kernel_alignment));
}

// The file's size and trailer, the PE entry, and the memory the image needs.
void place_whole_image(const join_inputs& in, image_layout& l) {
    const pm_part& p = in.pm;
    const kernel_facts& k = in.kernel;
    const uint64_t file_size = uint64_t(l.pm_offset) + l.pm_length;
    // Example: a span of 0xa00000, extract_offset 0x800000 plus zeroed_end 0x9000 = 0x809000, and
    // a smaller file give need 0xa00000, already page-aligned.
    const uint64_t need = std::max({uint64_t(k.span_end - k.span_start),
                                    uint64_t(p.extract_offset) + p.zeroed_end, file_size});
    // Whole pages: the memory the image needs is reserved and used page by page.
    const uint64_t init_size = align_up(need, init_size_granule);
    // The limit is tested in 64 bits before narrowing, so a need above 4 GiB is refused instead of
    // truncated.
    if (init_size > UINT32_MAX)
        throw join_error(p.elf_name, "the image would need " + hex(init_size) + " bytes of memory");
    l.file_size = uint32_t(file_size);
    l.trailer_offset = l.file_size - trailer_size;
    l.entry_point = l.pm_offset + p.pe_entry;
    l.pref_address = k.span_start;
    l.init_size = uint32_t(init_size);
    // bss_size cannot wrap, because need includes file_size and rounding only raises it.
    l.bss_size = l.init_size - l.file_size;
}

}  // namespace

image_layout compute_layout(const join_inputs& in) {
    image_layout l;
    // Order matters: place_setup_part sets setup_length and kernel_alignment, which place_pm_part
    // and check_kernel read, and place_whole_image needs pm_offset and pm_length.
    check_setup_part(in.setup);
    place_setup_part(in.setup, l);
    check_pm_part(in.pm);
    place_pm_part(in.pm, l);
    check_kernel(in.kernel, l);
    place_whole_image(in, l);
    return l;
}

}  // namespace image
