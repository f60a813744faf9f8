/*
 * Builds small queues from absolute ranks and compares the order and relative ranks that result.
 * The fixture owns the head and four nodes, its insert sets up and queues them in the given order,
 * and dump turns the list into a vector that can be compared and printed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "rlnk/rlnk.h"

namespace {

// lnk must come first, since dump casts the list pointer straight to item.
struct item {
    rlnk lnk;
    int id;
};

struct entry {
    int id;
    uint32_t rank;
    bool operator==(const entry&) const = default;
};

std::vector<entry> dump(rlnk* head)
{
    std::vector<entry> out;
    for (dlnk* p = head->lnk.p_next; p != &head->lnk; p = p->p_next) {
        auto* i = reinterpret_cast<item*>(p);
        out.push_back({i->id, i->lnk.rank});
    }
    return out;
}

std::ostream& operator<<(std::ostream& os, const entry& e) { return os << "{" << e.id << "," << e.rank << "}"; }

struct RlnkTest : ::testing::Test {
    rlnk head;
    item it[4];
    void SetUp() override
    {
        rlnk_init(&head, 0);
        for (int i = 0; i < 4; i++)
            it[i].id = i;
    }
    void insert(const std::vector<uint32_t>& abs)
    {
        for (size_t i = 0; i < abs.size(); i++) {
            rlnk_init(&it[i].lnk, abs[i]);
            rlnk_insert(&head, &it[i].lnk);
        }
    }
};

struct insert_case {
    std::vector<uint32_t> abs;  // inserted in this order, node i gets abs[i]
    std::vector<entry> queue;   // resulting order and relative ranks
};

} // namespace

TEST_F(RlnkTest, InsertKeepsAbsoluteRanks)
{
    const insert_case cases[] = {
        {{100, 50, 100}, {{1, 50}, {0, 50}, {2, 0}}},  // tie goes after
        {{30, 50, 40}, {{0, 30}, {2, 10}, {1, 10}}},
        {{0, 0}, {{0, 0}, {1, 0}}},
        {{7}, {{0, 7}}},
        {{0xFFFFFFF0u, 0xFFFFFFFFu, 5}, {{2, 5}, {0, 0xFFFFFFEBu}, {1, 15}}},
    };
    for (const auto& c : cases) {
        // Run again by hand to empty the list between cases; insert then sets up each node it uses
        // afresh.
        SetUp();
        insert(c.abs);
        EXPECT_EQ(dump(&head), c.queue) << "first rank " << c.abs[0];
        EXPECT_EQ(head.rank, 0u);
    }
}

TEST_F(RlnkTest, InsertReturnsTheRelativeRank)
{
    insert({30, 50});
    rlnk_init(&it[2].lnk, 40);
    // Node 0 stands at 30, so absolute 40 is stored as 10.
    EXPECT_EQ(rlnk_insert(&head, &it[2].lnk), 10u);
}

TEST_F(RlnkTest, RemoveHandsTheRankOn)
{
    insert({100, 50, 100});
    // The queue is 1, 0, 2 with ranks 50, 50, 0. Node 0 takes over the removed 50 and holds 100,
    // and node 2 stays at 0.
    EXPECT_EQ(rlnk_remove(&head, &it[1].lnk), &it[0].lnk);
    EXPECT_EQ(dump(&head), (std::vector<entry>{{0, 100}, {2, 0}}));
    EXPECT_EQ(rlnk_remove(&head, &it[2].lnk), &head);  // last: no other rank changes
    EXPECT_EQ(dump(&head), (std::vector<entry>{{0, 100}}));
    EXPECT_EQ(rlnk_remove(&head, &it[2].lnk), &it[2].lnk);  // not queued: nothing happens
    EXPECT_EQ(dump(&head), (std::vector<entry>{{0, 100}}));
    EXPECT_EQ(head.rank, 0u);
}

TEST_F(RlnkTest, DerankAndAdjust)
{
    // On an empty list the head comes back and keeps its rank of 0.
    EXPECT_EQ(rlnk_derank(&head, 9), &head);
    EXPECT_EQ(head.rank, 0u);
    insert({30, 50});
    EXPECT_EQ(rlnk_derank(&head, 12), &it[0].lnk);
    // Node 1 is stored as 50 - 30 = 20, and 5 less leaves 15.
    EXPECT_EQ(rlnk_adjust(&it[0].lnk, 5), &it[1].lnk);
    EXPECT_EQ(dump(&head), (std::vector<entry>{{0, 12}, {1, 15}}));
    rlnk_init(&it[3].lnk, 4);
    // A node in no list is its own successor, so it is returned with its rank unchanged.
    EXPECT_EQ(rlnk_adjust(&it[3].lnk, 1), &it[3].lnk);
    EXPECT_EQ(it[3].lnk.rank, 4u);
}
