// The video mode menu: the first prompt with its 30-second wait, the list of modes and the
// entry line; see video.h.
#include "video.h"

#include "console.h"
#include "format.h"
#include "keyboard.h"

// Holds the characters typed at the entry line, with no terminating NUL; menu_read_entry returns
// how many of them are valid.
char menu_entry[4];

namespace {

// Equals the size of menu_entry, so an entry is at most four characters.
constexpr int entry_max = 4;
constexpr int bell = 7;

// ORing with 0x20 turns 'A'-'Z' into 'a'-'z' and leaves digits unchanged. For example, 'F' (0x46)
// becomes 0x66, and 0x66 - 0x57 = 15; '7' gives 7.
int hex_value(char c) {
    const int d = c | 0x20;
    return d <= '9' ? d - '0' : d - 0x57;
}

}  // namespace

void menu_show_modes() {
    int total = 0;
    for (const video_card_entry& card : video_cards) total += card.mode_count;
    // The layout uses three columns once the cards hold more than 19 modes. The count includes
    // rows that mode_is_listed later skips.
    const int columns = total > 19 ? 3 : 1;

    for (int i = 0; i < columns; ++i) con_puts("Mode: Resolution:  Type: ");
    con_putchar('\n');

    int column = 0;
    // Menu keys run '0'-'9', then 'a'-'z', and every row after the 36th shows a blank. These keys
    // are only labels, because the entry line is read as hex text.
    char key = '0';
    for (const video_card_entry& card : video_cards) {
        for (int i = 0; i < card.mode_count; ++i) {
            const video_mode_entry& row = card.modes[i];
            if (!mode_is_listed(row)) continue;
            char res[8];
            // The row count is formatted into a string first so that %-7s can left-justify it
            // after the 'x'.
            fmt_to_buffer(res, "%d", row.rows);
            fmt_print("%c %03X %4dx%-7s %-6s", key, row.id, row.columns, res, card.name);
            if (++column == columns) {
                con_putchar('\n');
                column = 0;
            }
            if (key == '9')
                key = 'a';
            else if (key == 'z')
                key = ' ';
            else if (key != ' ')
                ++key;
        }
    }
    // Ends a last line that holds fewer than `columns` modes.
    if (column) con_putchar('\n');
}

// Reads keys until Enter. Backspace erases one echoed character, and only letters and digits are
// stored. Keys typed past entry_max are dropped without an echo.
int menu_read_entry() {
    con_puts("Enter a video mode or \"scan\" to scan for additional modes: ");
    int n = 0;
    for (;;) {
        const int k = key_read();
        if (k == '\r') break;
        if (k == '\b') {
            if (n) {
                con_puts("\b \b");
                --n;
            }
        } else if ((k >= '0' && k <= '9') || (k >= 'A' && k <= 'Z') || (k >= 'a' && k <= 'z')) {
            if (n < entry_max) {
                menu_entry[n++] = static_cast<char>(k);
                con_putchar(k);
            }
        }
    }
    con_putchar('\n');
    return n;
}

uint16_t menu_choose_mode() {
    con_puts("Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec\n");
    // Drops keys typed before the prompt so they can't answer it.
    key_flush();
    for (;;) {
        const int k = key_read_timeout();
        // A result of 0 from key_read_timeout, or a space, keeps the current mode.
        if (k == 0 || k == ' ') return mode_current;
        if (k == '\r') break;
        // Any other key rings the bell and the wait starts again.
        con_putchar(bell);
    }
    for (;;) {
        menu_show_modes();
        const int n = menu_read_entry();
        // An empty entry keeps the current mode.
        if (!n) return mode_current;
        uint32_t value = 0;
        // The entry is read as hex, so "30f" gives 3*256 + 0*16 + 15 = 0x30F.
        for (int i = 0; i < n; ++i)
            value = value * 16 + static_cast<uint32_t>(hex_value(menu_entry[i]));
        // Only the value that equals mode_scan_value asks for a scan. video_probe_cards(1) probes
        // the unsafe cards at most once, and then the list is shown again.
        if (value != mode_scan_value) return static_cast<uint16_t>(value);
        video_probe_cards(1);
    }
}
