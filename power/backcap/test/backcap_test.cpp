/*
 * Checks that the layer passes the mode through to the attached table and exits with status 1 when
 * used without one.
 */
#include "backcap/backcap.h"

#include <gtest/gtest.h>

namespace {

uint32_t last = 99;
int set(uint32_t mode) { return last = mode, 1; }
const backcap_co_t co = {set};

TEST(Backcap, NeedsAnAttachedTable)
{
    backcap_init();
    EXPECT_EXIT(backcap_co_attach(nullptr), ::testing::ExitedWithCode(1), "");
    backcap_co_attach(&co);
    EXPECT_EQ(backcap_set_mode(1), 1);
    EXPECT_EQ(last, 1u);
}

TEST(BackcapUnattached, UseIsABrokenContract)
{
    // The layers phase empties the table, also after an earlier attach.
    backcap_co_attach(&co);
    // The table is emptied in the child process only; the parent keeps its attached one.
    EXPECT_EXIT(
        {
            backcap_init();
            backcap_set_mode(0);
        },
        ::testing::ExitedWithCode(1), "");
}

} // namespace
