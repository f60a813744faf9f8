/*
 * Runs the FM layer against a table with three filled slots, whose fakes count their calls in one
 * shared counter. The counter outlives a test, so those that check it set it to zero first.
 */
#include "fm/fm.h"

#include <gtest/gtest.h>

namespace {

int calls;
uint32_t got_hz;

int fake_freq_set(uint32_t hz)
{
    ++calls;
    got_hz = hz;
    // Neither 0 nor FM_NOT_SUPPORTED, so the test can tell that the layer hands the result on
    // unchanged.
    return 2;
}

int fake_reg_get(uint8_t reg, uint16_t* p_value)
{
    ++calls;
    *p_value = reg;
    return 1;
}

void fake_stop() { ++calls; }

// Slots not named here are null, which the second test relies on.
const fm_co_t tuning = {.stop = fake_stop, .freq_set = fake_freq_set, .reg_get = fake_reg_get};

}  // namespace

TEST(Fm, FilledSlotsAreCalledAndTheirResultsPassThrough)
{
    fm_init();
    fm_co_attach(&tuning);
    calls = 0;
    EXPECT_EQ(fm_freq_set(100000000), 2);
    EXPECT_EQ(got_hz, 100000000u);
    uint16_t v = 0;
    EXPECT_EQ(fm_reg_get(0x28, &v), 1);
    EXPECT_EQ(v, 0x28);
    EXPECT_EQ(fm_stop(), 0);
    EXPECT_EQ(calls, 3);
}

TEST(Fm, EmptySlotsAnswerNotSupportedWithoutACall)
{
    fm_init();
    fm_co_attach(&tuning);
    calls = 0;
    uint16_t v = 7;
    EXPECT_EQ(fm_start(), FM_NOT_SUPPORTED);
    EXPECT_EQ(fm_chip_id(&v), FM_NOT_SUPPORTED);
    EXPECT_EQ(fm_dev_id(&v), FM_NOT_SUPPORTED);
    EXPECT_EQ(fm_band_set(3), FM_NOT_SUPPORTED);
    EXPECT_EQ(fm_space_set(1), FM_NOT_SUPPORTED);
    EXPECT_EQ(fm_vol_set(100), FM_NOT_SUPPORTED);
    EXPECT_EQ(fm_de_set(0), FM_NOT_SUPPORTED);
    EXPECT_EQ(fm_rssi_get(&v), FM_NOT_SUPPORTED);
    const fm_co_t none = {};
    fm_co_attach(&none);
    EXPECT_EQ(fm_stop(), FM_NOT_SUPPORTED);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(calls, 0);
}

TEST(FmDeath, OperationWithoutATableEndsTheProcess)
{
    fm_init();
    // The statement runs in a child process, so the failed assertion ends that one and not the
    // test run.
    EXPECT_EXIT(fm_start(), testing::ExitedWithCode(1), "");
}
