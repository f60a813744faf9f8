/*
 * Checks the list through items that carry an id beside their links. The ids helper walks the ring
 * forwards and backwards and compares the two, so the order checks also cover the back links.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dlnk/dlnk.h"

namespace {

// The links must stay the first member, because the tests cast a dlnk pointer straight to item.
struct item {
    dlnk lnk;
    int id;
};

// Walks both ways, so a broken back link shows too.
std::vector<int> ids(dlnk* head)
{
    std::vector<int> fwd, back;
    for (dlnk* p = dlnk_next(head); p != head; p = dlnk_next(p))
        fwd.push_back(reinterpret_cast<item*>(p)->id);
    for (dlnk* p = dlnk_prev(head); p != head; p = dlnk_prev(p))
        back.insert(back.begin(), reinterpret_cast<item*>(p)->id);
    EXPECT_EQ(fwd, back);
    return fwd;
}

} // namespace

TEST(DlnkTest, AddInsertRemove)
{
    dlnk head;
    item a{{}, 1}, b{{}, 2}, c{{}, 3};
    dlnk_init(&head);
    EXPECT_EQ(ids(&head), std::vector<int>{});

    EXPECT_EQ(dlnk_add(&head, &a.lnk), &head);     // successor of a is head
    EXPECT_EQ(dlnk_insert(&head, &c.lnk), &head);  // before head: tail
    // Adding after the first item returns the old successor, the third item, which now follows the
    // new one.
    EXPECT_EQ(dlnk_add(&a.lnk, &b.lnk), &c.lnk);
    EXPECT_EQ(ids(&head), (std::vector<int>{1, 2, 3}));

    EXPECT_EQ(dlnk_remove(&b.lnk), &c.lnk);
    EXPECT_EQ(b.lnk.p_next, &b.lnk);
    EXPECT_EQ(b.lnk.p_prev, &b.lnk);
    EXPECT_EQ(dlnk_remove(&b.lnk), &b.lnk);  // again: nothing changes
    EXPECT_EQ(ids(&head), (std::vector<int>{1, 3}));
}

TEST(DlnkTest, ForEachReturnsTheHit)
{
    dlnk head;
    dlnk_init(&head);
    int calls = 0;
    auto count = [](dlnk*, void* a) { ++*static_cast<int*>(a); return 0; };
    EXPECT_EQ(dlnk_for_each(&head, count, &calls), nullptr);
    // In an empty ring the head is its own successor, so the callback is not called.
    EXPECT_EQ(calls, 0);

    item it[3] = {{{}, 0}, {{}, 1}, {{}, 2}};
    // Inserting before the head appends, so the items stand in array order.
    for (auto& i : it)
        dlnk_insert(&head, &i.lnk);
    int want = 1;
    auto find = [](dlnk* p, void* a) { return reinterpret_cast<item*>(p)->id == *static_cast<int*>(a) ? 1 : 0; };
    EXPECT_EQ(dlnk_for_each(&head, find, &want), &it[1].lnk);
    EXPECT_EQ(dlnk_for_each(&head, count, &calls), nullptr);
    // The earlier walk added nothing, so 3 means one call for each item.
    EXPECT_EQ(calls, 3);
}

TEST(DlnkDeathTest, MissingArgumentsEndTheProcess)
{
    dlnk n;
    dlnk_init(&n);
    // Null links, unlike the self-links of an initialised node, are refused by dlnk_remove.
    dlnk zeroed{};
    EXPECT_EXIT(dlnk_init(nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(dlnk_add(&n, nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(dlnk_insert(nullptr, &n), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(dlnk_remove(&zeroed), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(dlnk_for_each(&n, nullptr, nullptr), ::testing::ExitedWithCode(1), "");
}
