/*
 * Checks that the flash layer forwards each operation to the matching slot with its arguments and
 * result intact, and that misuse ends the process. A fake table records each call in ran.
 */
#include "wld/wld.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Which slot ran, with what; each slot answers its own result.
std::string ran;
// Slot 3 called with (300, 1, 7) records "3:300,1,7" and returns 1. Odd and even slots differ in
// result, so a fixed return value would be caught.
template <int Slot>
uint32_t slot(uintptr_t a, uintptr_t b, uintptr_t c)
{
    ran = std::to_string(Slot) + ":" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c);
    return Slot % 2;
}
const wld_flash_co_t co = {slot<0>, slot<1>, slot<2>, slot<3>, slot<4>, slot<5>, slot<6>, slot<7>};

using op_fn = uint32_t (*)(uintptr_t, uintptr_t, uintptr_t);
const op_fn ops[] = {wld_flash_start, wld_flash_stop,   wld_flash_indicator, wld_flash_torch,
                     wld_flash_flash, wld_flash_strobe, wld_flash_selftest,  wld_flash_dump};

TEST(Wld, EachOperationReachesItsOwnSlot)
{
    wld_init();
    EXPECT_EQ(wld_flash_co_attach(&co), &co);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ops[i](300, 1, 7), static_cast<uint32_t>(i % 2)) << i;
        EXPECT_EQ(ran, std::to_string(i) + ":300,1,7");
    }
    wld_flash_torch(2);
    EXPECT_EQ(ran, "3:2,0,0");
}

TEST(Wld, MissingTablesAndSlotsAreBrokenContracts)
{
    wld_flash_co_t holed = co;
    holed.dump = nullptr;
    EXPECT_EXIT(wld_flash_co_attach(nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(wld_flash_co_attach(&holed), ::testing::ExitedWithCode(1), "");
    // The layers phase empties the table, also after an earlier attach.
    for (op_fn op : ops) {
        // EXPECT_EXIT runs its statement in a child process, so the parent's table stays attached.
        wld_flash_co_attach(&co);
        EXPECT_EXIT(
            {
                wld_init();
                op(0, 0, 0);
            },
            ::testing::ExitedWithCode(1), "");
    }
}

} // namespace
