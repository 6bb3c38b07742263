// Command-line finders, the early serial port options and the far-segment copies; see
// cmdline.h.
#include "cmdline.h"

#include "console.h"
#include "machine.h"
#include "record.h"
#include "uart.h"
#include "boot_string.h"

namespace {

// Every control byte and the space count as separators, while 0 ends the line.
bool is_separator(uint8_t c) { return c >= 0x01 && c <= 0x20; }

// Points FS at the command line for the life of the object and gives FS back afterwards.
class cmdline_window {
public:
    // The linear address is split into a segment and an offset below 16. For example, 0x9a123
    // gives FS = 0x9a12 and offset 3, so next() can reach at most 0x10000 - 3 bytes.
    explicit cmdline_window(uint32_t address) : saved_fs_(seg_fs_get()), offset_(address & 0xf) {
        seg_fs_set(static_cast<uint16_t>(address >> 4));
    }
    ~cmdline_window() { seg_fs_set(saved_fs_); }

    // Next byte, or 0 past the last offset of the segment.
    uint8_t next() { return offset_ > 0xffff ? 0 : fs_read8(static_cast<uint16_t>(offset_++)); }
    bool exhausted() const { return offset_ > 0xffff; }

private:
    uint16_t saved_fs_;
    uint32_t offset_;
};

enum class scan_state { between, comparing, skipping, copying };

constexpr uint32_t com1_port = 0x3f8;
constexpr uint32_t com2_port = 0x2f8;
constexpr int default_speed = 9600;

// Indexed by whether the byte after "ttyS" is '1'. "ttyS1" gives COM2, and any other byte,
// including the terminator, gives COM1.
const uint32_t tty_ports[2] = {com1_port, com2_port};

// A speed read in base 0; no digits or 0 give the default.
int speed_or_default(const char* p) {
    const char* stop;
    // The parsed value is cut to 32 bits. For example, "38400" gives 38400, while "" or "0" gives
    // 9600.
    uint32_t v = static_cast<uint32_t>(parse_u64(p, &stop, 0));
    return (stop == p || v == 0) ? default_speed : static_cast<int>(v);
}

// "earlyprintk": sets up the port its value names, if any.
void earlyprintk_option(uint32_t cmdline) {
    char value[32];
    if (cmdline_get_value(cmdline, "earlyprintk", value, sizeof value) <= 0) return;

    const char* p = value;
    uint32_t port = 0;
    bool serial = false;
    // A leading "serial" chooses COM1 unless a hex port or a ttyS name follows.
    if (!str_compare_n(p, "serial", 6)) {
        port = com1_port;
        p += 6;
        serial = true;
    }
    bool comma = false;
    if (*p == ',') {
        ++p;
        comma = true;
    }

    bool port_given = false;
    // A hex port is taken only after "serial,". For example, "serial,0x2f8,115200" gives port
    // 0x2f8 at 115200. A value of 0, or nothing parsed after "0x", sets up COM1 at 9600 and
    // ignores any speed.
    if (serial && comma && p[0] == '0' && p[1] == 'x') {
        const char* end;
        uint32_t n = static_cast<uint32_t>(parse_u64(p, &end, 16));
        if (n == 0 || end == p + 2) {
            serial_port_setup(static_cast<int>(com1_port), default_speed);
            return;
        }
        port = n;
        p = end;
        port_given = true;
    }
    // "ttyS" is accepted with or without the "serial," prefix. For example, "ttyS1,38400" gives
    // port 0x2f8 at 38400.
    if (!port_given && !str_compare_n(p, "ttyS", 4)) {
        p += 4;
        port = tty_ports[*p == '1'];
        if (*p) ++p;
    }

    if (*p == ',') ++p;
    const int speed = speed_or_default(p);

    // A value that names neither serial nor ttyS leaves port at 0, so no UART is touched.
    if (port) serial_port_setup(static_cast<int>(port), speed);
}

// The divisor the UART already holds, read with the line control register given back.
uint32_t uart_read_divisor(uint16_t port) {
    // The divisor latch bit must be set to read the divisor registers. The old line control value
    // is written back, so the UART's framing is kept.
    uint8_t lcr = port_in8(port + uart_line_control);
    port_out8(port + uart_line_control, lcr | uart_divisor_latch);
    uint32_t low = port_in8(port + uart_divisor_low);
    uint32_t high = port_in8(port + uart_divisor_high);
    port_out8(port + uart_line_control, lcr);
    return high << 8 | low;
}

void console_option(uint32_t cmdline) {
    char value[64];
    if (cmdline_get_value(cmdline, "console", value, sizeof value) <= 0) return;

    const char* p = value;
    // Only the I/O-port forms are understood, for example "uart8250,io,0x3f8,115200"; any other
    // console value is ignored.
    if (!str_compare_n(p, "uart8250,io,", 12))
        p += 12;
    else if (!str_compare_n(p, "uart,io,", 8))
        p += 8;
    else
        return;

    const char* end;
    uint32_t port = static_cast<uint32_t>(parse_u64(p, &end, 0));
    if (!port) return;
    p = end;

    int speed;
    if (*p == ',') {
        speed = speed_or_default(p + 1);
    } else {
        // No speed given: keep the one the UART runs at. A divisor of 0 (never programmed)
        // names no speed; take the default rather than divide by it.
        uint32_t divisor = uart_read_divisor(static_cast<uint16_t>(port));
        speed = divisor ? static_cast<int>(uart_clock / divisor) : default_speed;
    }
    serial_port_setup(static_cast<int>(port), speed);
}

}  // namespace

// Each "name=" found restarts the copy, so the last occurrence wins. The result is the full length
// of the value even when the buffer holds less, and -1 when the address is 0 or the name never
// appears with '='.
int cmdline_get_value(uint32_t address, const char* name, char* buffer, int size) {
    if (!address) return -1;

    cmdline_window line(address);
    int result = -1;
    char* out = buffer;
    const char* np = name;
    scan_state state = scan_state::between;
    for (uint8_t c; (c = line.next()) != 0;) {
        switch (state) {
            case scan_state::between:
                if (is_separator(c)) break;
                np = name;
                state = scan_state::comparing;
                [[fallthrough]];
            case scan_state::comparing:
                // '=' ends a match only once every character of the name has matched. So
                // "consoles=x" is skipped when looking for "console", and a bare "console"
                // followed by a separator returns to between.
                if (c == '=' && !*np) {
                    out = buffer;
                    result = 0;
                    state = scan_state::copying;
                } else if (is_separator(c)) {
                    state = scan_state::between;
                } else if (*np && c == static_cast<uint8_t>(*np)) {
                    ++np;
                } else {
                    state = scan_state::skipping;
                }
                break;
            case scan_state::skipping:
                if (is_separator(c)) state = scan_state::between;
                break;
            case scan_state::copying:
                if (is_separator(c)) {
                    state = scan_state::between;
                } else {
                    // At most size - 1 bytes are stored, which leaves room for the terminator.
                    if (result < size - 1) *out++ = static_cast<char>(c);
                    ++result;
                }
                break;
        }
    }
    // When nothing matched, out is still buffer, so the caller gets an empty string.
    if (size >= 1) *out = '\0';
    return result;
}

// Returns the 1-based position, counted from the command line's start, where the word begins when
// it stands alone. For example, "quiet debug" with "debug" gives 7, while "debug=1" or "debugx"
// gives 0. Returns -1 for address 0.
int cmdline_has_flag(uint32_t address, const char* word) {
    if (!address) return -1;

    cmdline_window line(address);
    int position = 0, candidate = 0;
    const char* wp = word;
    scan_state state = scan_state::between;
    while (!line.exhausted()) {
        uint8_t c = line.next();
        ++position;
        switch (state) {
            case scan_state::between:
                if (!c) return 0;
                if (is_separator(c)) break;
                candidate = position;
                wp = word;
                state = scan_state::comparing;
                [[fallthrough]];
            case scan_state::comparing:
                if (*wp) {
                    if (!c) return 0;
                    if (is_separator(c))
                        state = scan_state::between;
                    else if (c == static_cast<uint8_t>(*wp))
                        ++wp;
                    else
                        state = scan_state::skipping;
                } else {
                    // The word is found only if a 0 or a separator follows it; any other byte
                    // means it was only a prefix.
                    if (!c || is_separator(c)) return candidate;
                    state = scan_state::skipping;
                }
                break;
            case scan_state::skipping:
            case scan_state::copying:
                if (!c) return 0;
                if (is_separator(c)) state = scan_state::between;
                break;
        }
    }
    return 0;
}

void serial_console_from_cmdline() {
    const uint32_t cmdline = setup_record.hdr.cmd_line_ptr;
    // A command line at or above cmdline_limit is not read at all.
    if (cmdline >= cmdline_limit) return;
    earlyprintk_option(cmdline);
    // serial_port_setup sets serial_console_port, so a port from earlyprintk means the console
    // option is never looked at.
    if (serial_console_port) return;
    console_option(cmdline);
}

void serial_port_setup(int port, int baud) {
    const uint16_t p = static_cast<uint16_t>(port);
    port_out8(p + uart_line_control, 0x03);  // 8 data bits, no parity, 1 stop bit
    port_out8(p + uart_interrupt_enable, 0x00);
    port_out8(p + uart_fifo_control, 0x00);
    port_out8(p + uart_modem_control, 0x03);  // DTR and RTS

    // A speed above 115200 (or one so large that it reads as negative) divides to 0 or less,
    // which a 16550-class UART does not take: such speeds get divisor 1, 115200 baud.
    int divisor = static_cast<int>(uart_clock) / baud;
    if (divisor < 1) divisor = 1;
    // The line control register is read again so that only the divisor latch bit is toggled around
    // the two divisor writes. The low byte goes first: a divisor of 0x0102 writes 0x02, then 0x01.
    const uint8_t lcr = port_in8(p + uart_line_control);
    port_out8(p + uart_line_control, lcr | uart_divisor_latch);
    port_out8(p + uart_divisor_low, static_cast<uint8_t>(divisor));
    port_out8(p + uart_divisor_high, static_cast<uint8_t>(divisor >> 8));
    port_out8(p + uart_line_control, lcr & ~uart_divisor_latch);

    // Recorded so that serial_console_from_cmdline can tell whether earlyprintk already chose a
    // port.
    serial_console_port = static_cast<uint32_t>(port);
}

// Copies whole dwords first, then the remaining bytes. For example, count 10 gives two 4-byte
// reads and then 2 single bytes. far_src is a 16-bit offset in FS, so it wraps at 64 KiB.
void copy_in_from_fs(void* dst, uint16_t far_src, uint16_t count) {
    auto* d = static_cast<uint8_t*>(dst);
    for (uint16_t n = count / 4; n; --n, d += 4, far_src += 4) {
        uint32_t v = fs_read32(far_src);
        __builtin_memcpy(d, &v, 4);
    }
    for (uint16_t n = count % 4; n; --n) *d++ = fs_read8(far_src++);
}

// Mirrors copy_in_from_fs: dwords first, then the remaining bytes, written at 16-bit offsets in
// FS.
void copy_out_to_fs(uint16_t far_dst, const void* src, uint16_t count) {
    auto* s = static_cast<const uint8_t*>(src);
    for (uint16_t n = count / 4; n; --n, s += 4, far_dst += 4) {
        uint32_t v;
        __builtin_memcpy(&v, s, 4);
        fs_write32(far_dst, v);
    }
    for (uint16_t n = count % 4; n; --n) fs_write8(far_dst++, *s++);
}
