// Writes the layout of the boot-protocol header and the boot-parameter record, as the C++
// declarations give it, to a JSON file that the emulated-machine tests read
// (tests/support/bootqemu/layout.py): every field's offset and width, the stale ranges the
// loader clears, the gaps it keeps, and the constants the test scripts need, the debug-exit
// port and exit statuses among them (scripts/run.sh and the loader benchmark read those too).
// Built and run on the build host; the scripts then never type an offset of their own.
//
// usage: boot_layout OUT.json
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include <boot/boot_params.h>
#include <boot/selectors.h>
#include <boot/setup_signature.h>
#include <boot/vga.h>

#include "debug_exit.h"
#include "record_ranges.h"

namespace {

// One entry of the JSON: the member's name as written, its byte offset from the start of its type
// (main shifts the header's offsets) and its width in bytes.
struct field {
    std::string name;
    size_t offset;
    size_t width;
};

// One JSON object, keyed by name, holding sizeof the type and its fields in the order listed.
struct record {
    std::string name;
    size_t size;
    std::vector<field> fields;
};

// Offset and width of a member, from the declaration itself.
#define FIELD(type, member) \
    field { #member, offsetof(type, member), sizeof(type::member) }

// Takes setup_header's members from offsetof and sizeof, so a changed declaration changes the JSON
// with no edit here. A new member appears only once it is added to this list, and the list order
// is the output order.
record header_record() {
    using boot::setup_header;
    // The size stays sizeof(setup_header); main shifts only the field offsets.
    return {"header",
            sizeof(setup_header),
            {
                FIELD(setup_header, setup_sects),
                FIELD(setup_header, root_flags),
                FIELD(setup_header, syssize),
                FIELD(setup_header, ram_size),
                FIELD(setup_header, vid_mode),
                FIELD(setup_header, root_dev),
                FIELD(setup_header, boot_flag),
                FIELD(setup_header, jump),
                FIELD(setup_header, header),
                FIELD(setup_header, version),
                FIELD(setup_header, realmode_swtch),
                FIELD(setup_header, start_sys_seg),
                FIELD(setup_header, kernel_version),
                FIELD(setup_header, type_of_loader),
                FIELD(setup_header, loadflags),
                FIELD(setup_header, setup_move_size),
                FIELD(setup_header, code32_start),
                FIELD(setup_header, ramdisk_image),
                FIELD(setup_header, ramdisk_size),
                FIELD(setup_header, bootsect_kludge),
                FIELD(setup_header, heap_end_ptr),
                FIELD(setup_header, ext_loader_ver),
                FIELD(setup_header, ext_loader_type),
                FIELD(setup_header, cmd_line_ptr),
                FIELD(setup_header, initrd_addr_max),
                FIELD(setup_header, kernel_alignment),
                FIELD(setup_header, relocatable_kernel),
                FIELD(setup_header, min_alignment),
                FIELD(setup_header, xloadflags),
                FIELD(setup_header, cmdline_size),
                FIELD(setup_header, hardware_subarch),
                FIELD(setup_header, hardware_subarch_data),
                FIELD(setup_header, payload_offset),
                FIELD(setup_header, payload_length),
                FIELD(setup_header, setup_data),
                FIELD(setup_header, pref_address),
                FIELD(setup_header, init_size),
                FIELD(setup_header, handover_offset),
            }};
}

// Lists boot_params and the types nested in it, each with offsets from its own start. A script
// finds a screen_info member inside the record by adding the offset of boot_params.screen to the
// member's offset in screen_info.
std::vector<record> member_records() {
    using boot::boot_params;
    using boot::e820_entry;
    using boot::efi_info;
    using boot::screen_info;
    using boot::setup_data;
    // The order of this list is the order of the records in the file, after the header.
    return {
        {"boot_params",
         sizeof(boot_params),
         {
             FIELD(boot_params, screen),
             FIELD(boot_params, apm_bios_info),
             FIELD(boot_params, ist_info),
             FIELD(boot_params, sys_desc_table),
             FIELD(boot_params, ext_ramdisk_image),
             FIELD(boot_params, ext_ramdisk_size),
             FIELD(boot_params, edid_info),
             FIELD(boot_params, efi),
             FIELD(boot_params, alt_mem_k),
             FIELD(boot_params, scratch),
             FIELD(boot_params, e820_entries),
             FIELD(boot_params, kbd_status),
             FIELD(boot_params, sentinel),
             FIELD(boot_params, hdr),
             FIELD(boot_params, e820_map),
         }},
        {"screen_info",
         sizeof(screen_info),
         {
             FIELD(screen_info, cursor_col),      FIELD(screen_info, cursor_row),
             FIELD(screen_info, extended_mem_kb), FIELD(screen_info, video_page),
             FIELD(screen_info, video_mode),      FIELD(screen_info, video_cols),
             FIELD(screen_info, video_flags),     FIELD(screen_info, ega_info),
             FIELD(screen_info, video_lines),     FIELD(screen_info, video_type),
             FIELD(screen_info, font_height),     FIELD(screen_info, fb_width),
             FIELD(screen_info, fb_height),       FIELD(screen_info, fb_depth),
             FIELD(screen_info, fb_base),         FIELD(screen_info, fb_size),
             FIELD(screen_info, fb_line_bytes),   FIELD(screen_info, red_bits),
             FIELD(screen_info, red_shift),       FIELD(screen_info, green_bits),
             FIELD(screen_info, green_shift),     FIELD(screen_info, blue_bits),
             FIELD(screen_info, blue_shift),      FIELD(screen_info, reserved_bits),
             FIELD(screen_info, reserved_shift),  FIELD(screen_info, fb_pages),
             FIELD(screen_info, video_caps),
         }},
        {"efi_info",
         sizeof(efi_info),
         {
             FIELD(efi_info, loader_tag),
             FIELD(efi_info, system_table_lo),
             FIELD(efi_info, descriptor_size),
             FIELD(efi_info, descriptor_version),
             FIELD(efi_info, map_address_lo),
             FIELD(efi_info, map_bytes),
             FIELD(efi_info, system_table_hi),
             FIELD(efi_info, map_address_hi),
         }},
        {"e820_entry",
         sizeof(e820_entry),
         {
             FIELD(e820_entry, addr),
             FIELD(e820_entry, size),
             FIELD(e820_entry, type),
         }},
        {"setup_data",
         sizeof(setup_data),
         {
             FIELD(setup_data, next),
             FIELD(setup_data, type),
             FIELD(setup_data, len),
         }},
    };
}

#undef FIELD

// A named value for the constants object; each entry converts to unsigned long and prints as a
// decimal number.
struct constant {
    const char* name;
    unsigned long value;
};

// clang-format off
const constant constants[] = {
    {"header_image_offset", boot::header_image_offset},
    {"header_magic", boot::header_magic},
    {"protocol_version", boot::protocol_version},
    {"boot_sector_signature", boot::boot_sector_signature},
    {"LOADED_HIGH", boot::LOADED_HIGH},
    {"KEEP_SEGMENTS", boot::KEEP_SEGMENTS},
    {"CAN_USE_HEAP", boot::CAN_USE_HEAP},
    {"XLF_CAN_BE_LOADED_ABOVE_4G", boot::XLF_CAN_BE_LOADED_ABOVE_4G},
    {"XLF_EFI_HANDOVER_32", boot::XLF_EFI_HANDOVER_32},
    {"old_cmdline_magic_offset", boot::old_cmdline_magic_offset},
    {"old_cmdline_offset_offset", boot::old_cmdline_offset_offset},
    {"old_cmdline_magic_value", boot::old_cmdline_magic_value},
    {"VIDEO_TYPE_VGA", boot::VIDEO_TYPE_VGA},
    {"VIDEO_TYPE_EFI", boot::VIDEO_TYPE_EFI},
    {"VIDEO_CAPS_GOP", boot::VIDEO_CAPS_GOP},
    {"e820_max_entries", boot::e820_max_entries},
    {"planted_byte", planted_byte},
    {"setup_signature", SETUP_SIGNATURE},
    {"boot_code_selector", BOOT_CODE_SELECTOR},
    {"boot_data_selector", BOOT_DATA_SELECTOR},
    {"vga_text_memory", vram_colour},
    // The debug-exit port, and the emulator's exit status after a stand-in wrote each code.
    {"debug_exit_port", DEBUG_EXIT_PORT},
    {"exit_status_checks_passed", DEBUG_EXIT_STATUS(DEBUG_EXIT_CHECKS_PASSED)},
    {"exit_status_checks_failed", DEBUG_EXIT_STATUS(DEBUG_EXIT_CHECKS_FAILED)},
    {"exit_status_loader_error", DEBUG_EXIT_STATUS(DEBUG_EXIT_LOADER_ERROR)},
};
// clang-format on

void write_fields(FILE* out, const record& r, const char* indent) {
    // Writes the record's opening and its fields but no trailing separator, leaving the caller to
    // add the comma that the next item needs.
    std::fprintf(out, "%s\"%s\": {\"size\": %zu, \"fields\": {", indent, r.name.c_str(), r.size);
    // The comma goes before each field but the first, so the object never ends with a trailing
    // comma. A field at offset 4 that is 2 bytes wide prints as "name": [4, 2].
    for (size_t i = 0; i < r.fields.size(); i++)
        std::fprintf(out, "%s\n%s  \"%s\": [%zu, %zu]", i ? "," : "", indent,
                     r.fields[i].name.c_str(), r.fields[i].offset, r.fields[i].width);
    // Closes the fields object and then the record object.
    std::fprintf(out, "}}");
}

// Taking the array by reference makes N its length at compile time, so each range list prints in
// full without a separate count; a pointer would not bind here.
template <size_t N>
void write_ranges(FILE* out, const char* name, const boot::byte_range (&ranges)[N]) {
    std::fprintf(out, "  \"%s\": [", name);
    // Each range prints as [offset, length], separated the same way as the fields.
    for (size_t i = 0; i < N; i++)
        std::fprintf(out, "%s[%u, %u]", i ? ", " : "", ranges[i].offset, ranges[i].length);
    std::fprintf(out, "]");
}

}  // namespace

// Writes one object holding the shifted header, header_image_offset, the other records,
// stale_ranges, kept_gaps and constants, in that order. Each step leaves the separator to the step
// after it.
int main(int argc, char** argv) {
    // Exits with status 2 for wrong usage, 1 when the file cannot be opened or closed, and 0
    // otherwise.
    if (argc != 2) {
        std::fprintf(stderr, "usage: boot_layout OUT.json\n");
        return 2;
    }
    FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    // The header's fields at their image offsets (the record's copy sits at the same offset).
    record header = header_record();
    // With this shift, a member at offset 4 in setup_header is listed at header_image_offset + 4.
    for (field& f : header.fields) f.offset += boot::header_image_offset;
    std::fprintf(out, "{\n");
    write_fields(out, header, "  ");
    // Printed beside the header so that a reader can subtract it to get the offsets within
    // setup_header again.
    std::fprintf(out, ",\n  \"header_image_offset\": %u,\n", boot::header_image_offset);
    // Each record is followed by a comma, which is right because stale_ranges always comes after
    // the last one.
    for (const record& r : member_records()) {
        write_fields(out, r, "  ");
        std::fprintf(out, ",\n");
    }
    // Both range lists print as arrays of [offset, length] pairs.
    write_ranges(out, "stale_ranges", boot::stale_ranges);
    std::fprintf(out, ",\n");
    write_ranges(out, "kept_gaps", kept_gaps);
    std::fprintf(out, ",\n  \"constants\": {");
    // The entry count comes from the array's size, so a new line in constants needs no change
    // here.
    for (size_t i = 0; i < sizeof constants / sizeof constants[0]; i++)
        std::fprintf(out, "%s\n    \"%s\": %lu", i ? "," : "", constants[i].name,
                     constants[i].value);
    // Ends the constants object and the top-level object, with a final newline.
    std::fprintf(out, "\n  }\n}\n");
    // fclose flushes the buffered output, so a write error can first show up here. A failed close
    // exits 1 rather than reporting success for a cut-short file.
    return std::fclose(out) == 0 ? 0 : 1;
}
