/*
 * Reads the loader's option words, checks that a boot image's header offers the 32-bit EFI
 * hand-over, and fills the boot-parameter record from that header. efi_main calls
 * parse_handover_options first, then check_handover_image on the file it read, and
 * fill_handover_record last, on a zeroed block below 4 GiB. Header fields are read byte by byte
 * from the file, so none has to be aligned in the file buffer.
 */
#include "handover_record.h"

#include <boot/boot_params.h>

namespace {

constexpr uint32_t record_bytes = sizeof(boot::boot_params);
constexpr uint32_t sector = 512;
constexpr uint8_t loader_type_undefined = 0xff;
constexpr uint32_t setup_record_bytes = 32;  // 16-byte head and 16 data bytes
constexpr uint32_t setup_kind_first = 0x100;

// True only for an exact match: "mo" against "move" fails, because p reaches end while word still
// points at 'v'.
bool word_is(const char* p, const char* end, const char* word) {
    for (; p < end && *word != 0; ++p, ++word)
        if (*p != *word) return false;
    return p == end && *word == 0;
}

// Never reads past end: the word "image" against the prefix "image=" fails when p reaches end.
bool starts_with(const char* p, const char* end, const char* prefix) {
    for (; *prefix != 0; ++p, ++prefix)
        if (p >= end || *p != *prefix) return false;
    return true;
}

template <typename T>
T read_le(const uint8_t* p) {
    T v = 0;
    // Least significant byte first: the bytes 01 02 read as a uint16_t give 0x0201.
    for (unsigned i = 0; i < sizeof(T); ++i) v |= static_cast<T>(p[i]) << (8 * i);
    return v;
}

// A header field of the image file, by its name in boot::setup_header.
#define IMAGE_HEADER_FIELD(file, field)                                               \
    read_le<decltype(boot::setup_header::field)>((file) + boot::header_image_offset + \
                                                 offsetof(boot::setup_header, field))

uint8_t* at(uint8_t* base, uint32_t offset) { return base + offset; }

}  // namespace

void parse_handover_options(const char* text, handover_options* o) {
    const char* p = text;
    for (;;) {
        while (*p == ' ') ++p;
        if (*p == 0) return;
        const char* end = p;
        while (*end != 0 && *end != ' ') ++end;
        if (word_is(p, end, "--")) {
            // A "--" at the very end of the text leaves cmdline at the terminating NUL, an empty
            // command line.
            o->cmdline = *end == ' ' ? end + 1 : end;
            return;
        }
        if (word_is(p, end, "move")) o->move = true;
        if (word_is(p, end, "setup_data")) o->setup_data = true;
        // A later image= or initrd= word replaces an earlier one; the name runs to the end of the
        // word.
        if (starts_with(p, end, "image=")) {
            o->image_name = p + 6;
            o->image_name_end = end;
        }
        if (starts_with(p, end, "initrd=")) {
            o->initrd_name = p + 7;
            o->initrd_name_end = end;
        }
        p = end;
    }
}

const char* check_handover_image(const uint8_t* file, size_t size, handover_layout* layout) {
    if (size < 0x1000) return "image too short";
    if (IMAGE_HEADER_FIELD(file, header) != boot::header_magic) return "no HdrS header";
    if ((IMAGE_HEADER_FIELD(file, xloadflags) & boot::XLF_EFI_HANDOVER_32) == 0)
        return "no 32-bit EFI hand-over";
    const uint8_t setup_sects = IMAGE_HEADER_FIELD(file, setup_sects);
    // The extra sector is the boot sector. For example, setup_sects 0 counts as 4, giving 4 * 512
    // + 512 = 2560.
    layout->part_offset = (setup_sects == 0 ? 4u : setup_sects) * sector + sector;
    if (layout->part_offset >= size) return "protected-mode part missing";
    layout->pref_address = static_cast<uint32_t>(IMAGE_HEADER_FIELD(file, pref_address));
    layout->init_size = IMAGE_HEADER_FIELD(file, init_size);
    layout->handover_offset = IMAGE_HEADER_FIELD(file, handover_offset);
    // size - part_offset is the part's byte count, which cannot wrap because of the check above.
    // efi_main sizes its pages by init_size and copies this many bytes into them.
    if (layout->init_size < size - layout->part_offset) return "init_size below the part size";
    return nullptr;
}

void fill_handover_record(uint8_t* record, uint32_t block_size, const uint8_t* file,
                          const handover_options* o, uint32_t part, uint32_t initrd,
                          uint32_t initrd_size) {
    // The header keeps the offset it has in the image.
    for (uint32_t i = 0; i < sizeof(boot::setup_header); ++i)
        record[boot::header_image_offset + i] = file[boot::header_image_offset + i];
    auto* params = reinterpret_cast<boot::boot_params*>(record);
    params->hdr.type_of_loader = loader_type_undefined;
    params->hdr.code32_start = part;
    params->hdr.ramdisk_image = initrd;
    params->hdr.ramdisk_size = initrd_size;

    // The command line lives in the block right after the record.
    uint8_t* cmdline = at(record, record_bytes);
    uint32_t n = 0;
    // Keeps the last two setup records' bytes and one NUL free, so a longer command line is cut at
    // room bytes.
    const uint32_t room = block_size - record_bytes - 2 * setup_record_bytes - 1;
    for (const char* p = o->cmdline; *p != 0 && n < room; ++p) cmdline[n++] = *p;
    cmdline[n] = 0;
    // Truncating the pointer to 32 bits holds only because efi_main allocates the block below 4
    // GiB.
    params->hdr.cmd_line_ptr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cmdline));

    if (o->setup_data) {
        // The two records sit at the end of the block, and their data bytes stay as the caller
        // zeroed them. The first record's next field points at the second, and the second ends the
        // list.
        uint8_t* first = at(record, block_size - 2 * setup_record_bytes);
        uint8_t* second = first + setup_record_bytes;
        auto* a = reinterpret_cast<boot::setup_data*>(first);
        auto* b = reinterpret_cast<boot::setup_data*>(second);
        a->type = setup_kind_first;
        a->len = 16;
        a->next = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(second));
        b->type = setup_kind_first + 1;
        b->len = 16;
        b->next = 0;
        params->hdr.setup_data = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(first));
    }
}
