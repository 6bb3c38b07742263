// The stand-in video adapter, keyboard and clock; see video_model.h.
#include "video_model.h"

#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>

namespace {

// One video state shared by every handler below. install() replaces it with a fresh one.
video_machine machine_state;

uint8_t* low(uint32_t linear) { return model().memory.data() + linear; }

void put16(uint32_t linear, uint16_t v) {
    low(linear)[0] = static_cast<uint8_t>(v);
    low(linear)[1] = static_cast<uint8_t>(v >> 8);
}

// Same rule as bios_answer: ES equal to the model's DS means EDI is a host address; any other ES
// addresses low memory.
uint8_t* es_di(const register_block& r) {
    if (r.es == model().ds) return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(r.edi));
    return low(uint32_t{r.es} * 16 + reg_low16(r.edi));
}

// Writes the mode, the column count, the rows minus one and the character height into the BIOS
// data area. A mode without an entry takes the columns of a default bios_text_mode.
void update_bda() {
    video_machine& v = machine_state;
    const auto it = v.bios_modes.find(v.mode);
    const bios_text_mode shape = it == v.bios_modes.end() ? bios_text_mode{} : it->second;
    *low(0x449) = v.mode;
    put16(0x44a, shape.columns);
    *low(0x484) = static_cast<uint8_t>(v.scan_lines / v.char_height - 1);
    put16(0x485, v.char_height);
}

void vbe_call(register_block& r) {
    video_machine& v = machine_state;
    const uint8_t al = reg_low8(r.eax);
    // Without VBE, AX is not set to 0x004F, which is how callers see that VBE is missing.
    if (v.vbe_version == 0) return;  // no VBE: AX comes back as it went
    switch (al) {
        case 0x00: {
            uint8_t* b = es_di(r);
            std::memcpy(b, v.vbe_signature.data(), 4);
            b[4] = static_cast<uint8_t>(v.vbe_version);
            b[5] = static_cast<uint8_t>(v.vbe_version >> 8);
            // vbe_list_at is split into a far pointer with the offset in its low nibble: 0x12345
            // becomes 1234:0005.
            const uint16_t off = static_cast<uint16_t>(v.vbe_list_at & 0xf);
            const uint16_t seg = static_cast<uint16_t>(v.vbe_list_at >> 4);
            b[14] = static_cast<uint8_t>(off);
            b[15] = static_cast<uint8_t>(off >> 8);
            b[16] = static_cast<uint8_t>(seg);
            b[17] = static_cast<uint8_t>(seg >> 8);
            uint32_t at = v.vbe_list_at;
            for (uint16_t m : v.vbe_list) put16(at, m), at += 2;
            // Without vbe_list_terminated, the list has no 0xFFFF end and a reader runs into
            // whatever follows.
            if (v.vbe_list_terminated) put16(at, 0xffff);
            r.eax = 0x004f;
            break;
        }
        case 0x01: {
            const auto it = v.vbe_modes.find(reg_low16(r.ecx));
            // An unknown mode and one marked fails both answer 0x014F, and nothing is written at
            // ES:DI.
            if (it == v.vbe_modes.end() || it->second.fails) {
                r.eax = 0x014f;
                break;
            }
            uint8_t* b = es_di(r);
            b[0] = static_cast<uint8_t>(it->second.attributes);
            b[1] = static_cast<uint8_t>(it->second.attributes >> 8);
            b[18] = static_cast<uint8_t>(it->second.x);
            b[19] = static_cast<uint8_t>(it->second.x >> 8);
            b[20] = static_cast<uint8_t>(it->second.y);
            b[21] = static_cast<uint8_t>(it->second.y >> 8);
            r.eax = 0x004f;
            break;
        }
        case 0x02:
            r.eax = v.vbe_refused.count(reg_low16(r.ebx)) ? 0x014f : 0x004f;
            break;
        case 0x15:
            if (!v.ddc) {
                r.eax = 0x014f;
                break;
            }
            // Only BL=1 copies the 128-byte EDID; other BL values report success without writing.
            if (reg_low8(r.ebx) == 1) std::memcpy(es_di(r), v.edid.data(), 128);
            r.eax = 0x004f;
            break;
        default:
            break;
    }
}

void video_service(register_block& r) {
    video_machine& v = machine_state;
    const uint8_t ah = reg_high8(r.eax), al = reg_low8(r.eax);
    switch (ah) {
        case 0x00:
            // Bit 7 of AL is dropped before the mode is set.
            v.set_mode(al & 0x7f);
            break;
        case 0x01:
            v.cursor_shape = reg_low16(r.ecx);
            break;
        case 0x02:
            v.cursor_col = reg_low8(r.edx);
            v.cursor_row = reg_high8(r.edx);
            break;
        case 0x03:
            r.ecx = v.cursor_shape;
            r.edx = static_cast<uint32_t>(v.cursor_row << 8 | v.cursor_col);
            break;
        case 0x0e:
            model().teletype.push_back(static_cast<char>(al));
            break;
        case 0x0f: {
            const auto it = v.bios_modes.find(v.mode);
            const uint16_t cols = it == v.bios_modes.end() ? 80 : it->second.columns;
            // AH gets the low byte of the column count and AL the mode, with bit 7 added when
            // report_bit7 is set. A mode without an entry reports 80 columns.
            r.eax = static_cast<uint32_t>((cols & 0xff) << 8 | v.mode | (v.report_bit7 ? 0x80 : 0));
            r.ebx = reg_with_high8(r.ebx, v.page);
            break;
        }
        case 0x11:
            // The font loads AL=11h and AL=12h only set the character height; a CGA ignores all of
            // AH=11h.
            if (v.kind == adapter_kind::cga) break;
            if (al == 0x12) v.char_height = 8;
            if (al == 0x11) v.char_height = 14;
            update_bda();
            break;
        case 0x12:
            if (v.kind == adapter_kind::cga) break;
            if (reg_low8(r.ebx) == 0x10)
                r.ebx = 0x0003;  // colour, 256 KiB
            else if (reg_low8(r.ebx) == 0x30)
                v.scan_lines = al == 1 ? 350 : 400;
            break;
        case 0x1a:
            if (v.kind == adapter_kind::vga && al == 0) {
                r.eax = 0x001a;
                r.ebx = 0x0008;
            }
            break;
        case 0x4f:
            vbe_call(r);
            break;
        default:
            break;
    }
}

void keyboard_service(register_block& r) {
    video_machine& v = machine_state;
    const uint8_t ah = reg_high8(r.eax);
    if (ah == 0x01) {
        // A key counts as ready only once the clock has been read ready_at times. This call
        // reports it in AX with ZF cleared and leaves it queued.
        if (!v.keys.empty() && v.clock_reads >= v.keys.front().ready_at) {
            r.eax = v.keys.front().ascii;
            r.eflags &= ~(1u << 6);
        } else if (!v.key_status_keeps_flags) {
            r.eflags |= 1u << 6;
        }
    } else if (ah == 0x00) {
        if (v.keys.empty()) throw std::runtime_error("key_read: the test typed no more keys");
        r.eax = v.keys.front().ascii;
        // Reading a key that is not ready yet moves the clock forward to its ready_at, as if the
        // wait had happened.
        if (v.clock_reads < v.keys.front().ready_at) v.clock_reads = v.keys.front().ready_at;
        v.keys.pop_front();
    }
}

void clock_service(register_block& r) {
    video_machine& v = machine_state;
    if (reg_high8(r.eax) != 0x02) return;
    // Each read advances the clock count. Past clock_read_limit it throws, so a loop waiting on
    // time ends the test instead of hanging.
    if (++v.clock_reads > v.clock_read_limit) throw std::runtime_error("clock read without end");
    const uint8_t s = v.seconds() % 60;
    // DH gets the seconds in BCD: 47 seconds give EDX 0x4700.
    r.edx = static_cast<uint32_t>((s / 10 << 4 | s % 10) << 8);
    r.eflags &= ~1u;
}

// The shape of the mode now set; a mode below 0x14 without an entry is a graphics one.
bios_text_mode mode_shape(const video_machine& v) {
    const auto it = v.bios_modes.find(v.mode);
    return it == v.bios_modes.end() ? bios_text_mode{.graphics = true} : it->second;
}

// Bit 0 of the miscellaneous output register picks the colour port 0x3da; otherwise the mono port
// 0x3ba is used.
uint16_t input_status_port(const video_machine& v) { return v.misc_output & 1 ? 0x3da : 0x3ba; }

bool vga_port_read(uint16_t port, uint8_t& value) {
    video_machine& v = machine_state;
    const bios_text_mode shape = mode_shape(v);
    if (port == input_status_port(v)) {
        // Reading the input status resets the attribute flip-flop, so the next write to 0x3c0 is
        // taken as an index.
        v.attr_data_next = false;
        value = 0;
        return true;
    }
    switch (port) {
        case 0x3cc:
            value = v.misc_output;
            return true;
        case 0x3b5:
        case 0x3d5:
            // Both CRTC data ports answer, whichever is active. Index 0x0f reads the mode's
            // cursor_low, not what was written.
            value = v.crtc_index == 0x0f ? shape.cursor_low : v.crtc[v.crtc_index];
            return true;
        case 0x3c1:
            // The index is masked to 0x1f, so a palette-enable bit 0x20 in it does not change the
            // register read.
            value = v.attr[v.attr_index & 0x1f];
            return true;
        case 0x3cf:
            // Graphics register 6 reads 1 only in a graphics mode, unless that mode's
            // misc_reads_text is set.
            value = v.graphics_index == 0x06 && shape.graphics && !shape.misc_reads_text ? 1 : 0;
            return true;
        default:
            return false;
    }
}

void vga_port_write(uint16_t port, uint8_t value) {
    video_machine& v = machine_state;
    switch (port) {
        case 0x3b4:
        case 0x3d4:
            v.crtc_index = value;
            break;
        case 0x3b5:
        case 0x3d5:
            v.crtc[v.crtc_index] = value;
            break;
        case 0x3c0:
            // Port 0x3c0 alternates between index and data. Data writes are logged with the index
            // as written, bit 5 included.
            if (v.attr_data_next) {
                v.attr[v.attr_index & 0x1f] = value;
                v.attr_data_writes.emplace_back(v.attr_index, value);
            } else {
                v.attr_index = value;
            }
            v.attr_data_next = !v.attr_data_next;
            break;
        case 0x3ce:
            v.graphics_index = value;
            break;
        case 0x3c2:
            v.misc_output = value;
            break;
        default:
            break;
    }
}

}  // namespace

video_machine& vm() { return machine_state; }

void video_machine::install() {
    machine_state = video_machine{};
    model().services[0x10] = video_service;
    model().services[0x16] = keyboard_service;
    model().services[0x1a] = clock_service;
    model().port_reader = vga_port_read;
    model().port_writer = vga_port_write;
}

void video_machine::set_mode(uint8_t m) {
    // A mode with no entry is refused, unless the adapter is not a CGA and the mode is below 0x14.
    // A refused mode changes nothing.
    if (!bios_modes.count(m) && !(kind != adapter_kind::cga && m < 0x14)) return;  // does not take
    mode = m;
    if (kind != adapter_kind::cga) {
        for (uint8_t i = 0; i < 16; ++i) attr[i] = i;  // palette
        attr[0x10] = mode_shape(*this).graphics ? 0x01 : 0x0c;
        attr_index = 0x20;
        // The flip-flop is left expecting data, so a writer must read the input status port before
        // its next 0x3c0 write counts as an index.
        attr_data_next = true;
    }
    char_height = kind == adapter_kind::cga ? 8 : (m == 7 ? 14 : 16);
    if (kind == adapter_kind::cga)
        scan_lines = 200;
    else if (kind == adapter_kind::ega)
        scan_lines = 350;
    // On a VGA the data area uses the scan lines chosen before this call; only then is the count
    // reset to 400.
    update_bda();
    if (kind == adapter_kind::vga) scan_lines = 400;
}

void video_machine::type(const std::string& text, uint32_t after) {
    // Each character is queued with the same ready_at.
    for (char c : text) keys.push_back({static_cast<uint8_t>(c), after});
}

uint16_t video_machine::cell(int col, int row, int columns) const {
    // Two bytes per cell, character then attribute: column 3, row 1 at 80 columns lies at offset
    // 2*83 = 166.
    const uint8_t* p = model().memory.data() + text_base() + 2 * (row * columns + col);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void video_machine::fill_screen(int columns, int rows) {
    uint8_t* p = model().memory.data() + text_base();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c, p += 2) {
            // Characters cycle through A–Z by row plus column and the attribute is the row: row 2,
            // column 25 holds 'B' with attribute 2.
            p[0] = static_cast<uint8_t>('A' + (r + c) % 26);
            p[1] = static_cast<uint8_t>(r);
        }
}

std::vector<video_call> video_calls() {
    std::vector<video_call> calls;
    // Built from bios_log, so these are the registers passed in; teletype calls are left out.
    for (const auto& [vector, r] : model().bios_log)
        if (vector == 0x10 && reg_high8(r.eax) != 0x0e)
            calls.push_back(
                {reg_low16(r.eax), reg_low16(r.ebx), reg_low16(r.ecx), reg_low16(r.edx)});
    return calls;
}

std::string screen_output() {
    std::string s;
    for (char c : model().teletype)
        if (c != '\r') s.push_back(c);
    return s;
}

std::vector<std::pair<uint8_t, uint8_t>> crtc_writes() {
    std::vector<std::pair<uint8_t, uint8_t>> w;
    const auto& io = model().io;
    for (size_t i = 0; i + 1 < io.size(); ++i) {
        const port_access& a = io[i];
        const port_access& b = io[i + 1];
        // Only an index write directly followed by a data write to the next port forms a pair; any
        // access between them breaks it.
        if (a.write && b.write && (a.port == 0x3d4 || a.port == 0x3b4) && b.port == a.port + 1)
            w.emplace_back(a.value, b.value);
    }
    return w;
}

void PrintTo(const video_call& c, std::ostream* os) {
    char buf[64];
    // Each register is printed as four hex digits.
    std::snprintf(buf, sizeof buf, "{ax %04x bx %04x cx %04x dx %04x}", c.ax, c.bx, c.cx, c.dx);
    *os << buf;
}
