#include "setup_list.h"

namespace {

constexpr uint64_t high_half = 0xffffffff00000000ull;

}  // namespace

setup_list_end setup_list_find_end(boot::boot_params* record) {
    setup_list_end end{record, nullptr, true};
    uint64_t link = record->hdr.setup_data;
    while (link != 0) {
        if ((link & high_half) != 0) {
            end.reachable = false;
            return end;
        }
        end.last = reinterpret_cast<boot::setup_data*>(static_cast<uintptr_t>(link));
        link = end.last->next;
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
