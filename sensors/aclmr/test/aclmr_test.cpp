// The layer's fixed results for empty slots, and the broken contracts.
#include "aclmr/aclmr.h"

#include <gtest/gtest.h>

namespace {

// Empty slots must also leave the caller's buffers alone, hence the checks on v and text at the
// end. The table is static because the layer still points to it after the test returns.
TEST(Aclmr, EmptySlotsGiveTheFixedResults)
{
    static const aclmr_co empty = {};
    aclmr_co_attach(&empty);
    float v[3] = {1, 2, 3};
    char text[4] = "x";
    aclmr_start();
    aclmr_stop();
    EXPECT_EQ(aclmr_store_offset(), 0u);
    EXPECT_EQ(aclmr_offset_calibration(1, 2, 3), 0);
    EXPECT_EQ(aclmr_chip_id(), 0u);
    EXPECT_EQ(aclmr_get(v), 0);
    EXPECT_EQ(aclmr_get_samples(1, 0, 8, text), 0);
    EXPECT_EQ(aclmr_get_offset(v), 0);
    EXPECT_EQ(aclmr_get_rom_state(), 255u);
    EXPECT_EQ(aclmr_selftest(v), 0);
    EXPECT_EQ(aclmr_get_temp(), 0u);
    EXPECT_EQ(aclmr_nvm_backup(), 0u);
    EXPECT_EQ(v[0], 1);
    EXPECT_STREQ(text, "x");
}

TEST(Aclmr, BackupKeepsTheLow16Bits)
{
    static aclmr_co t = {};
    t.nvm_backup = [] { return 0x10001u; };
    aclmr_co_attach(&t);
    EXPECT_EQ(aclmr_nvm_backup(), 1u);
}

// Both statements run in child processes, so clearing the table in the second one leaves the
// parent's table attached.
TEST(AclmrDeath, NoTableOrANullTableEndTheProcess)
{
    EXPECT_EXIT(aclmr_co_attach(nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT((aclmr_init(), aclmr_chip_id()), ::testing::ExitedWithCode(1), "");
}

}  // namespace
