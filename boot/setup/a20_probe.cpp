// The A20 wrap test; see a20.h. Kept apart from the passes over the three methods (a20.cpp) so
// that host tests can run those passes with a probe that answers at once.
#include "a20.h"

#include "machine.h"

int a20_probe(uint32_t tries) {
    seg_fs_set(0);
    seg_gs_set(a20_alias_segment);
    const uint32_t saved = fs_read32(a20_cell);
    uint32_t counter = saved;
    int on = 0;
    while (tries--) {
        fs_write32(a20_cell, ++counter);
        io_delay();
        if (gs_read32(a20_alias) != counter) {
            on = 1;
            break;
        }
    }
    fs_write32(a20_cell, saved);
    return on;
}
