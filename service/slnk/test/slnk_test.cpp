/*
 * Checks the list by relinking the four records of a fixture and reading their ids back in list
 * order. Fixture tests start from an empty head; the death tests leave out one required argument
 * at a time and expect exit code 1. The serialising test also reads the raw links, because stored
 * offsets cannot be followed as pointers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "slnk/slnk.h"

namespace {

// The node must stay the first member: the tests cast a node pointer straight to its item.
struct item {
    slnk lnk;
    int id;
};

std::vector<int> ids(slnk* head)
{
    std::vector<int> out;
    for (slnk* p = slnk_next(head); p; p = slnk_next(p))
        out.push_back(reinterpret_cast<item*>(p)->id);
    return out;
}

struct SlnkTest : ::testing::Test {
    slnk head;
    item it[4] = {{{}, 0}, {{}, 1}, {{}, 2}, {{}, 3}};
    void SetUp() override { slnk_init(&head); }
};

} // namespace

TEST_F(SlnkTest, AddInsertRemoveKeepOrder)
{
    slnk_add(&head, &it[1].lnk);
    slnk_add(&head, &it[2].lnk);
    slnk_insert(&head, &it[0].lnk);      // front
    slnk_insert(&it[2].lnk, &it[3].lnk); // after the last
    EXPECT_EQ(ids(&head), (std::vector<int>{0, 1, 2, 3}));

    EXPECT_EQ(slnk_remove(&head, &it[2].lnk), &it[2].lnk);
    EXPECT_EQ(ids(&head), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(slnk_remove(&head, &it[2].lnk), &it[2].lnk);  // not in the list
    EXPECT_EQ(ids(&head), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(slnk_remove_next(&it[1].lnk), &it[3].lnk);
    EXPECT_EQ(slnk_remove_next(&it[1].lnk), nullptr);
    // Called on the head, it takes off the first element.
    EXPECT_EQ(slnk_remove_next(&head), &it[0].lnk);
    EXPECT_EQ(ids(&head), (std::vector<int>{1}));
}

TEST_F(SlnkTest, ReAddedNodeEndsTheList)
{
    slnk_add(&head, &it[0].lnk);
    slnk_add(&head, &it[1].lnk);
    slnk_remove(&head, &it[0].lnk);  // its stale next still points at 1
    slnk_add(&head, &it[0].lnk);
    EXPECT_EQ(ids(&head), (std::vector<int>{1, 0}));
}

TEST_F(SlnkTest, ForEachStopsAtFirstHit)
{
    int calls = 0;
    auto count = [](slnk*, void* a) { ++*static_cast<int*>(a); return 0; };
    EXPECT_EQ(slnk_for_each(&head, count, &calls), 1);
    EXPECT_EQ(calls, 0);

    for (auto& i : it)
        slnk_add(&head, &i.lnk);
    // The hit is the second of four elements, so seen must be 2; with 7, which no id matches, all
    // 4 are visited.
    struct probe { int want; int seen; } pr{1, 0};
    auto find = [](slnk* p, void* a) {
        auto* q = static_cast<probe*>(a);
        q->seen++;
        return reinterpret_cast<item*>(p)->id == q->want ? 1 : 0;
    };
    EXPECT_EQ(slnk_for_each(&head, find, &pr), 0);
    EXPECT_EQ(pr.seen, 2);
    pr = {7, 0};
    EXPECT_EQ(slnk_for_each(&head, find, &pr), 1);
    EXPECT_EQ(pr.seen, 4);
}

TEST_F(SlnkTest, SerializeRoundTripInWordOffsets)
{
    // Out of address order, so offsets are negative too.
    slnk_add(&head, &it[2].lnk);
    slnk_add(&head, &it[0].lnk);
    slnk_add(&head, &it[3].lnk);
    // One item's size in 32-bit words. Going from it[2] back to it[0] is -2 items, so with a
    // 16-byte item the stored link is -2 * 4 = -8.
    const intptr_t step = static_cast<intptr_t>(sizeof(item)) / 4;

    EXPECT_EQ(slnk_serialize(5, &head), 0);  // other modes do nothing
    EXPECT_EQ(ids(&head), (std::vector<int>{2, 0, 3}));

    slnk_serialize(1, &head);
    // The head keeps a real pointer, so the restoring call knows where to start. Until that call
    // ids() must not be used, as it would follow offsets as addresses.
    EXPECT_EQ(head.p_next, &it[2].lnk);
    EXPECT_EQ(reinterpret_cast<intptr_t>(it[2].lnk.p_next), -2 * step);
    EXPECT_EQ(reinterpret_cast<intptr_t>(it[0].lnk.p_next), 3 * step);
    EXPECT_EQ(it[3].lnk.p_next, nullptr);

    slnk_serialize(0, &head);
    EXPECT_EQ(ids(&head), (std::vector<int>{2, 0, 3}));
}

TEST(SlnkDeathTest, MissingArgumentsEndTheProcess)
{
    slnk n{};
    auto fn = [](slnk*, void*) { return 0; };
    EXPECT_EXIT(slnk_init(nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(slnk_insert(&n, nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(slnk_add(nullptr, &n), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(slnk_remove(&n, nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(slnk_remove_next(nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(slnk_for_each(&n, nullptr, nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(slnk_for_each(nullptr, fn, nullptr), ::testing::ExitedWithCode(1), "");
}
