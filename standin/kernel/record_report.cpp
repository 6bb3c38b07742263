/*
 * Writes the boot-parameter record as key=value lines through a report_writer: the header and
 * screen fields by name, raw blocks as hex bytes, the EFI block and the e820 map. It then follows
 * what the record points at in physical memory (the setup_data chain, the command line, the
 * initial RAM disk), reaching it only through memory_view::at. A read that at refuses is written
 * as "unreadable" and the report goes on. The report ends with counts of the nonzero bytes left in
 * the stale ranges and in the kept gaps.
 */
#include "record_report.h"

#include "crc32.h"
#include "record_ranges.h"

namespace {

// Counts nonzero bytes over every range by indexing the record as raw bytes at offset + i, so each
// range must lie inside the record; nothing here checks it. For example, {0x054, 12} covers bytes
// 0x54 to 0x5f.
uint32_t nonzero_in(const boot::boot_params& rec, const boot::byte_range* ranges, unsigned count) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&rec);
    uint32_t n = 0;
    for (unsigned r = 0; r < count; r++)
        for (unsigned i = 0; i < ranges[r].length; i++) n += bytes[ranges[r].offset + i] != 0;
    return n;
}

void write_header(report_writer& w, const boot::setup_header& h) {
// The macro stringizes its argument, so each key is exactly the member's name and a renamed field
// renames its key.
#define HDR(field) w.hex(#field, h.field)
    HDR(setup_sects);
    HDR(root_flags);
    HDR(syssize);
    HDR(ram_size);
    HDR(vid_mode);
    HDR(root_dev);
    HDR(boot_flag);
    // The two jump bytes go out as one value with jump[0] in the high byte: bytes 0xeb and 0x66
    // give 0xeb66.
    w.hex("jump", static_cast<uint32_t>(h.jump[0]) << 8 | h.jump[1]);
    HDR(header);
    HDR(version);
    HDR(realmode_swtch);
    HDR(start_sys_seg);
    HDR(kernel_version);
    HDR(type_of_loader);
    HDR(loadflags);
    HDR(setup_move_size);
    HDR(code32_start);
    HDR(ramdisk_image);
    HDR(ramdisk_size);
    HDR(bootsect_kludge);
    HDR(heap_end_ptr);
    HDR(ext_loader_ver);
    HDR(ext_loader_type);
    HDR(cmd_line_ptr);
    HDR(initrd_addr_max);
    HDR(kernel_alignment);
    HDR(relocatable_kernel);
    HDR(min_alignment);
    HDR(xloadflags);
    HDR(cmdline_size);
    HDR(hardware_subarch);
    HDR(hardware_subarch_data);
    HDR(payload_offset);
    HDR(payload_length);
    HDR(setup_data);
    HDR(pref_address);
    HDR(init_size);
    HDR(handover_offset);
#undef HDR
}

void write_screen(report_writer& w, const boot::screen_info& s) {
#define SCR(field) w.hex(#field, s.field)
    SCR(cursor_col);
    SCR(cursor_row);
    SCR(extended_mem_kb);
    SCR(video_page);
    SCR(video_mode);
    SCR(video_cols);
    SCR(video_flags);
    SCR(ega_info);
    SCR(video_lines);
    SCR(video_type);
    SCR(font_height);
    SCR(fb_width);
    SCR(fb_height);
    SCR(fb_depth);
    SCR(fb_base);
    SCR(fb_size);
    SCR(fb_line_bytes);
    SCR(red_bits);
    SCR(red_shift);
    SCR(green_bits);
    SCR(green_shift);
    SCR(blue_bits);
    SCR(blue_shift);
    SCR(reserved_bits);
    SCR(reserved_shift);
    SCR(fb_pages);
    SCR(video_caps);
#undef SCR
}

void write_efi(report_writer& w, const boot::efi_info& e) {
    // The tag is printed as text only when every byte of its full length is 0x20 to 0x7e. A single
    // NUL or control byte, padding included, sends the whole tag out as hex bytes.
    bool printable = true;
    for (char c : e.loader_tag) printable = printable && c >= 0x20 && c <= 0x7e;
    if (printable)
        w.text("loader_tag", e.loader_tag, sizeof e.loader_tag);
    else
        w.bytes("loader_tag", reinterpret_cast<const uint8_t*>(e.loader_tag), sizeof e.loader_tag);
#define EFI(field) w.hex(#field, e.field)
    EFI(system_table_lo);
    EFI(descriptor_size);
    EFI(descriptor_version);
    EFI(map_address_lo);
    EFI(map_bytes);
    EFI(system_table_hi);
    EFI(map_address_hi);
#undef EFI
}

void write_e820(report_writer& w, const boot::boot_params& rec) {
    w.hex("e820_entries", rec.e820_entries);
    // The stored count is printed as it is, but the walk is clamped to e820_max_entries so that a
    // larger count cannot index past e820_map.
    unsigned n = rec.e820_entries;
    if (n > boot::e820_max_entries) n = boot::e820_max_entries;
    for (unsigned i = 0; i < n; i++) {
        const boot::e820_entry& e = rec.e820_map[i];
        // Each entry becomes one line, "e820.i=addr,size,type", all in hex.
        w.key_indexed("e820", i);
        w.hex_digits(e.addr);
        w.chr(',');
        w.hex_digits(e.size);
        w.chr(',');
        w.hex_digits(e.type);
        w.chr('\n');
    }
}

// Follows next pointers from hdr.setup_data until one is 0. The cap is checked before a read, so a
// chain of exactly setup_data_max_records ends normally, while a longer or looping chain ends with
// setup_data_truncated=1. Only each record's header is mapped; its payload is never read.
void write_setup_data(report_writer& w, uint64_t next, const memory_view& mem) {
    unsigned n = 0;
    while (next != 0) {
        if (n == setup_data_max_records) {
            w.line("setup_data_truncated=1");
            return;
        }
        const uint8_t* p = mem.at(mem.ctx, next, sizeof(boot::setup_data));
        // The key is written before the readability check, so a bad link shows as
        // "setup_data.n=unreadable" and ends the walk.
        w.key_indexed("setup_data", n);
        if (!p) {
            w.line("unreadable");
            return;
        }
        const auto* sd = reinterpret_cast<const boot::setup_data*>(p);
        w.hex_digits(sd->type);
        w.chr(',');
        w.hex_digits(sd->len);
        w.chr('\n');
        next = sd->next;
        n++;
    }
}

// The bytes readable at phys, up to max: where `at` refuses max bytes, the longest prefix it
// gives is found by halving.
uint32_t readable_prefix(const memory_view& mem, uint64_t phys, uint32_t max) {
    if (mem.at(mem.ctx, phys, max)) return max;
    // Assumes that if at accepts n bytes it accepts fewer. lo is always a length known to be
    // readable, and lengths above hi are unreadable. mid rounds up, so lo = mid always moves.
    // Example: max 16 with 10 bytes readable gives mid 8 (ok), 12 (no), 10 (ok), 11 (no), and the
    // result is 10.
    uint32_t lo = 0, hi = max - 1;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo + 1) / 2;
        if (mem.at(mem.ctx, phys, mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

void write_cmdline(report_writer& w, uint32_t ptr, const memory_view& mem) {
    if (ptr == 0) return;
    // The line's end is looked for past what is printed, as far as readable memory and the
    // search bound reach.
    const uint32_t readable = readable_prefix(mem, ptr, cmdline_scan_max_bytes);
    // A prefix of zero bytes is taken as unreadable without calling at with a length of 0.
    const uint8_t* p = readable ? mem.at(mem.ctx, ptr, readable) : nullptr;
    if (!p) {
        // text() escapes every backslash as \x5c, so "\x" followed by non-hex letters cannot come
        // from a real command line reading "unreadable".
        w.line("cmdline=\\xunreadable");
        w.line("cmdline_length=unreadable");
        return;
    }
    uint32_t length = 0;
    while (length < readable && p[length] != 0) length++;
    w.text("cmdline", reinterpret_cast<const char*>(p),
           length < cmdline_max_bytes ? length : cmdline_max_bytes);
    // A NUL within the readable bytes gives a numeric length. Readable memory that ends before the
    // scan bound gives "unreadable", and a full bound with no NUL gives "unterminated". Example: a
    // 5000-byte line prints 4096 bytes, then cmdline_length=0x1388 and cmdline_truncated=1. A line
    // of exactly 4096 bytes gets no truncation line.
    if (length < readable)
        w.hex("cmdline_length", length);
    else if (readable < cmdline_scan_max_bytes)
        w.line("cmdline_length=unreadable");
    else
        w.line("cmdline_length=unterminated");
    if (length > cmdline_max_bytes) w.line("cmdline_truncated=1");
}

void write_initrd(report_writer& w, const boot::setup_header& h, const memory_view& mem) {
    // A size of 0 writes no initrd line at all. Otherwise the whole image must be mappable in one
    // at call; the CRC starts from 0.
    if (h.ramdisk_size == 0) return;
    const uint8_t* p = mem.at(mem.ctx, h.ramdisk_image, h.ramdisk_size);
    if (!p) {
        w.line("initrd_crc32=unreadable");
        return;
    }
    w.hex("initrd_crc32", crc32_update(0, p, h.ramdisk_size));
}

}  // namespace

uint32_t stale_nonzero_bytes(const boot::boot_params& rec) {
    // The count comes from the array's size, so entries can be added to the table without changing
    // this call.
    return nonzero_in(rec, boot::stale_ranges,
                      sizeof boot::stale_ranges / sizeof boot::stale_ranges[0]);
}

uint32_t kept_nonzero_bytes(const boot::boot_params& rec) {
    return nonzero_in(rec, kept_gaps, sizeof kept_gaps / sizeof kept_gaps[0]);
}

void write_record_report(report_writer& w, const boot::boot_params& rec, const memory_view& mem) {
    write_header(w, rec.hdr);
    write_screen(w, rec.screen);
    w.bytes("apm_bios_info", rec.apm_bios_info, sizeof rec.apm_bios_info);
    w.key("ist_info");
    // The four ist_info values share one line, separated by commas.
    for (unsigned i = 0; i < 4; i++) {
        if (i) w.chr(',');
        w.hex_digits(rec.ist_info[i]);
    }
    w.chr('\n');
    w.bytes("sys_desc_table", rec.sys_desc_table, sizeof rec.sys_desc_table);
    w.hex("ext_ramdisk_image", rec.ext_ramdisk_image);
    w.hex("ext_ramdisk_size", rec.ext_ramdisk_size);
    w.bytes("edid_info", rec.edid_info, sizeof rec.edid_info);
    write_efi(w, rec.efi);
    w.hex("alt_mem_k", rec.alt_mem_k);
    w.hex("kbd_status", rec.kbd_status);
    w.hex("sentinel", rec.sentinel);
    write_e820(w, rec);
    write_setup_data(w, rec.hdr.setup_data, mem);
    write_cmdline(w, rec.hdr.cmd_line_ptr, mem);
    write_initrd(w, rec.hdr, mem);
    // These two counts come last. The loader plants planted_byte in both kinds of range, so the
    // stale count should be 0 and the kept count should be the total size of kept_gaps.
    w.hex("stale_nonzero", stale_nonzero_bytes(rec));
    w.hex("kept_nonzero", kept_nonzero_bytes(rec));
}
