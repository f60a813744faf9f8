// The layer forwards to the attached table; without one it is a broken contract.
#include "ta/ta.h"

#include <gtest/gtest.h>

namespace {

// Starts at -1, a value the test never writes, so a forward that did not happen would show.
int last_write_size = -1;
int close_result = 1;

// The initialisers follow the order of the slots in ta_if_co, so a reordered slot there needs the
// same move here. The results depend on the arguments where forwarding is to be checked.
const ta_if_co fake = {
    [](int w) { return w ? 7 : 8; },
    [] { return close_result; },
    [] { return 1; },
    [] { return 1; },
    [](int) {},
    [](uint32_t u) { return u + 1; },
    [] { return TA_END_ID; },
    [](uint32_t u, void*) { return u; },
    [](uint32_t, uint32_t size, const void*) {
        last_write_size = static_cast<int>(size);
        return 1;
    },
    [](uint32_t) { return 1; },
    [](uint32_t, uint32_t, int d, int, int p) { return d * 10 + p; },
};

TEST(TaIf, ForwardsToTheAttachedTable)
{
    ta_if_init();
    EXPECT_EQ(ta_if_cmd_co_attach(&fake), nullptr);
    EXPECT_EQ(ta_if_cmd_co_attach(&fake), &fake);
    EXPECT_EQ(ta_if_open(1), 7);
    EXPECT_EQ(ta_if_open(0), 8);
    EXPECT_EQ(ta_if_get_size(41), 42u);
    EXPECT_EQ(ta_if_read(5, nullptr), 5u);
    EXPECT_EQ(ta_if_write(1, 9, nullptr), 1);
    EXPECT_EQ(last_write_size, 9);
    // Direction 1 times 10 plus poll 1 gives 11. If the argument between them took the place of
    // either, the result would be 1 or 10.
    EXPECT_EQ(ta_if_xfer(0, 0, 1, 0, 1), 11);
    // close is 1 only for a slot result of 1
    for (int r : {1, 0, 2, -1}) {
        close_result = r;
        EXPECT_EQ(ta_if_close(), r == 1 ? 1 : 0) << r;
    }
}

TEST(TaIf, NoTableIsABrokenContract)
{
    ta_if_init();
    // The failed assertion ends a child process with code 1, so the test program itself goes on.
    EXPECT_EXIT(ta_if_get_status(), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(ta_if_read(0x80000001u, nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(ta_if_cmd_co_attach(nullptr), ::testing::ExitedWithCode(1), "");
}

}  // namespace
