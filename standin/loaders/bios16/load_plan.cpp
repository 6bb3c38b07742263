#include "load_plan.h"

namespace bios16 {
namespace {

// From the sentinel byte below the header on (the record's offsets are the image's).
constexpr uint32_t header_start = offsetof(boot::boot_params, sentinel);
// heap_end_ptr counts from the header's jump, the start of the setup's code.
constexpr uint32_t heap_end_base = boot::header_image_offset + offsetof(boot::setup_header, jump);
constexpr uint16_t default_setup_sects = 4;  // what setup_sects 0 stands for
constexpr uint16_t cmdline_limit_before_206 = 255;

bool overlaps(uint32_t a, uint32_t a_end, uint32_t b, uint32_t b_end) {
    return a < b_end && b < a_end;
}

uint32_t max32(uint32_t a, uint32_t b) { return a > b ? a : b; }

bool same_bytes(const char* a, const char* b, unsigned n) {
    for (unsigned i = 0; i < n; i++)
        if (a[i] != b[i]) return false;
    return true;
}

// The options block is ours and the image speaks a boot protocol this loader can follow.
const char* check_image(const options_block& o, const boot::setup_header& image) {
    if (!same_bytes(o.magic, options_magic, sizeof options_magic))
        return "no options block on the disk";
    if (image.header != boot::header_magic || image.boot_flag != boot::boot_sector_signature)
        return "the image has no boot-protocol header";
    if (image.version < 0x0202) return "the image's boot protocol is older than 2.02";
    if (!(image.loadflags & boot::LOADED_HIGH)) return "the image does not load high";
    return nullptr;
}

// Sectors of the real-mode part as the header counts them.
uint16_t real_mode_sectors(const boot::setup_header& image) {
    return image.setup_sects ? image.setup_sects + 1u : default_setup_sects + 1u;
}

// Where the two parts lie on the disk and where the protected-mode part goes.
const char* plan_parts(const options_block& o, const boot::setup_header& image, uint16_t rm_total,
                       load_plan& p) {
    uint16_t rm_load = o.setup_sectors ? o.setup_sectors : rm_total;
    // The first two sectors hold the header and the entry jump.
    if (rm_load < 2 || rm_load > rm_total)
        return "setup_sectors is outside 2 .. the real-mode part's sectors";
    uint32_t pm_bytes = image.syssize * 16u;
    if (image.syssize > 0x0fffffffu / 16u || o.image_bytes < rm_total * sector_bytes + pm_bytes)
        return "the image file is shorter than its header says";

    p.rm_lba = o.image_lba;
    p.rm_sectors = rm_load;
    p.pm_lba = o.image_lba + rm_total;
    p.pm_bytes = pm_bytes;
    p.pm_address = image.code32_start;
    if (p.pm_address < 0x100000) return "code32_start lies below 1 MiB";
    return nullptr;
}

// The setup's segment: its own data run to the image's heap_end_ptr (the end of its zeroed
// data); the stack and the heap follow the entry rules of the boot protocol.
const char* plan_setup_memory(const options_block& o, const boot::setup_header& image,
                              uint16_t rm_total, uint32_t base, bool heap, uint32_t lowmem_top,
                              uint16_t loader_ss, uint16_t loader_sp, load_plan& p) {
    if (base < loader_memory_end) return "load_segment lies in the loader's memory (below 0x1000)";
    uint32_t data_end = max32(rm_total * sector_bytes, image.heap_end_ptr);
    uint32_t heap_end = heap ? o.heap_end_ptr + heap_end_base : data_end;
    if (heap && o.heap_end_ptr < data_end)
        return "heap_end_ptr lies below the end of the setup's data";
    uint32_t stack_top;
    if (o.flags & opt_ss_equals_ds) {
        stack_top = o.entry_sp ? o.entry_sp : 0x10000u;
        if (stack_top <= data_end) return "entry_sp lies inside the setup's data";
        p.entry_ss = o.load_segment;
        p.entry_sp = o.entry_sp;
    } else {
        stack_top = heap ? o.heap_end_ptr + heap_end_base : data_end + 0x200u;
        if (stack_top > 0xffffu) stack_top = 0x10000;
        p.entry_ss = loader_ss;
        p.entry_sp = loader_sp;
    }
    p.setup_top = max32(max32(data_end, stack_top), heap_end);
    if (p.setup_top > 0x10000) p.setup_top = 0x10000;
    if (base + p.setup_top > lowmem_top)
        return "the setup's memory would reach above the top of low memory";
    p.segment = o.load_segment;
    return nullptr;
}

// Where the command line goes and what cmd_line_ptr the header gets for it.
const char* plan_cmdline(const options_block& o, const boot::setup_header& image, uint32_t base,
                         uint32_t lowmem_top, load_plan& p, uint32_t& cmd_line_ptr) {
    unsigned len = 0;
    while (len < cmdline_bytes && o.cmdline[len]) len++;
    if (len == cmdline_bytes) return "the command line has no terminating NUL";
    uint32_t limit = image.version >= 0x0206 ? image.cmdline_size : cmdline_limit_before_206;
    if (len > limit) return "the command line is longer than the image accepts";
    p.cmdline_length = static_cast<uint16_t>(len);
    p.old_cmdline = false;
    p.old_cmdline_offset = 0;
    cmd_line_ptr = 0;
    if (o.cmdline_protocol == cmdline_new) {
        p.cmdline_address = o.cmdline_linear;
        if (p.cmdline_address < loader_memory_end)
            return "cmdline_linear lies in the loader's memory";
        cmd_line_ptr = p.cmdline_address;
    } else if (o.cmdline_protocol == cmdline_old) {
        uint32_t off = o.old_cmdline_offset;
        if (off + len + 1 > 0x10000) return "the old command line runs past the end of its segment";
        uint32_t seg = off < image.setup_move_size ? o.load_segment : old_cmdline_high_segment;
        p.cmdline_address = (seg << 4) + off;
        if (seg == o.load_segment && overlaps(off, off + len + 1, boot::old_cmdline_magic_offset,
                                              boot::old_cmdline_offset_offset + 2))
            return "the old command line covers old_cmdline_magic";
        p.old_cmdline = true;
        p.old_cmdline_offset = o.old_cmdline_offset;
    } else if (o.cmdline_protocol == cmdline_none) {
        p.cmdline_address = 0;
    } else {
        return "cmdline_protocol is not 0, 1 or 2";
    }
    if (p.cmdline_address) {
        uint32_t end = p.cmdline_address + len + 1;
        if (end > lowmem_top) return "the command line would reach above the top of low memory";
        if (overlaps(p.cmdline_address, end, base + header_start, base + p.setup_top))
            return "the command line would lie in the setup's header, code, data or stack";
    }
    return nullptr;
}

// The header as the setup is to find it: the image's, with the fields a loader writes.
void fill_header(const options_block& o, const boot::setup_header& image, bool heap, uint32_t hook,
                 uint32_t cmd_line_ptr, load_plan& p) {
    p.header = image;
    boot::setup_header& h = p.header;
    h.type_of_loader = o.type_of_loader;
    h.loadflags = static_cast<uint8_t>((image.loadflags & ~boot::CAN_USE_HEAP) |
                                       (heap ? boot::CAN_USE_HEAP : 0));
    if (heap) h.heap_end_ptr = o.heap_end_ptr;
    h.vid_mode = o.vid_mode;
    h.realmode_swtch = (o.flags & opt_hook) ? hook : 0;
    h.cmd_line_ptr = cmd_line_ptr;
    h.ramdisk_image = 0;
    h.ramdisk_size = 0;
}

}  // namespace

const char* make_load_plan(const options_block& o, const boot::setup_header& image,
                           uint32_t lowmem_top, uint16_t loader_ss, uint16_t loader_sp,
                           uint32_t hook, load_plan& p) {
    if (const char* why = check_image(o, image)) return why;
    uint16_t rm_total = real_mode_sectors(image);
    if (const char* why = plan_parts(o, image, rm_total, p)) return why;
    uint32_t base = static_cast<uint32_t>(o.load_segment) << 4;
    bool heap = o.flags & opt_can_use_heap;
    if (const char* why =
            plan_setup_memory(o, image, rm_total, base, heap, lowmem_top, loader_ss, loader_sp, p))
        return why;
    uint32_t cmd_line_ptr = 0;
    if (const char* why = plan_cmdline(o, image, base, lowmem_top, p, cmd_line_ptr)) return why;
    fill_header(o, image, heap, hook, cmd_line_ptr, p);
    return nullptr;
}

}  // namespace bios16
