#include "setup_list.h"

namespace {

constexpr uint64_t high_half = 0xffffffff00000000ull;

}  // namespace

setup_list_end setup_list_find_end(boot::boot_params* record) {
    setup_list_end end{record, nullptr, true};
    // A circle is found by a mark left on a passed node and moved on to the current node each
    // time the nodes walked since it was left reach a power of two (Brent): once the mark lies
    // on the circle and the power is at least the circle's length, the walk meets it again.
    const boot::setup_data* mark = nullptr;
    uint32_t since_mark = 0;
    uint32_t next_move = 1;
    uint64_t link = record->hdr.setup_data;
    while (link != 0) {
        if ((link & high_half) != 0) {
            end.reachable = false;
            return end;
        }
        boot::setup_data* node = reinterpret_cast<boot::setup_data*>(static_cast<uintptr_t>(link));
        if (node == mark) {
            end.reachable = false;
            return end;
        }
        end.last = node;
        if (++since_mark == next_move) {
            mark = node;
            since_mark = 0;
            next_move *= 2;
        }
        link = node->next;
    }
    return end;
}

void setup_list_append(setup_list_end* end, boot::setup_data* node) {
    node->next = 0;
    const uint64_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(node));
    if (end->last == nullptr) {
        end->record->hdr.setup_data = address;
    } else {
        end->last->next = address;
    }
    end->last = node;
}
