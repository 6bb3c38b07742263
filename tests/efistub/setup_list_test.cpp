// The walk to the end of a record's setup_data list, on lists a hand-over loader may leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ends_in_time.h"
#include "setup_list.h"

namespace {

uint64_t address_of(const boot::setup_data& node) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&node));
}

TEST(setup_list_find_end, ends_at_the_last_node_or_finds_no_end_to_append_to) {
    const struct {
        const char* name;
        unsigned nodes;
        int last_links_to;  // -1: the last node ends the list; else the node it links back to
        bool above_4_gib;   // the last node's link has a nonzero high half
        bool reachable;
    } cases[] = {
        {"empty list", 0, -1, false, true},
        {"one node", 1, -1, false, true},
        {"three nodes", 3, -1, false, true},
        {"a long list", 5000, -1, false, true},
        {"a node linked to itself", 1, 0, false, false},
        {"two nodes in a circle", 2, 0, false, false},
        {"a circle entered after a tail", 7, 3, false, false},
        {"a long circle", 5000, 1, false, false},
        {"a link above 4 GiB", 2, -1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<boot::setup_data> nodes(c.nodes);
        for (unsigned i = 0; i + 1 < c.nodes; ++i) nodes[i].next = address_of(nodes[i + 1]);
        if (c.nodes != 0) {
            nodes.back().next = c.last_links_to < 0 ? 0 : address_of(nodes[c.last_links_to]);
            if (c.above_4_gib) nodes.back().next = 0x100000000ull;
        }
        boot::boot_params record{};
        record.hdr.setup_data = c.nodes == 0 ? 0 : address_of(nodes[0]);

        // A walk that never ends fails here instead of hanging the test.
        ASSERT_TRUE(ends_within(10, [&] { setup_list_find_end(&record); }));
        const setup_list_end end = setup_list_find_end(&record);
        EXPECT_EQ(end.reachable, c.reachable);
        EXPECT_EQ(end.record, &record);
        if (c.reachable) EXPECT_EQ(end.last, c.nodes == 0 ? nullptr : &nodes.back());
    }
}

TEST(setup_list_append, links_after_the_end_and_into_an_empty_list) {
    boot::boot_params record{};
    boot::setup_data a{0x1234, 1, 0}, b{0x5678, 3, 0};
    setup_list_end end = setup_list_find_end(&record);
    setup_list_append(&end, &a);
    EXPECT_EQ(record.hdr.setup_data, address_of(a));
    EXPECT_EQ(a.next, 0u);
    setup_list_append(&end, &b);
    EXPECT_EQ(a.next, address_of(b));
    EXPECT_EQ(b.next, 0u);
    EXPECT_EQ(end.last, &b);
}

}  // namespace
