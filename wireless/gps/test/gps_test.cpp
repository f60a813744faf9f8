/*
 * Runs the GPS layer once with a table whose two slots are fakes and once with a table of empty
 * slots. The fakes count their calls and keep the values they got in file-level variables, so the
 * checks see what came through the layer. An empty slot must answer 1 and leave the outputs alone.
 * Use without a table must end the process with exit code 1.
 */
#include "gps/gps.h"

#include <gtest/gtest.h>

namespace {

int calls;
uint16_t got_samples;
uint8_t got_iterations;

int fake_get_snr_v2(uint16_t samples, uint8_t iterations, uint32_t* p_cno, uint32_t* p_index)
{
    ++calls;
    got_samples = samples;
    got_iterations = iterations;
    *p_cno = 423;
    *p_index = 17;
    return 0;
}

int fake_trigger(uint16_t samples, uint8_t iterations)
{
    ++calls;
    got_samples = samples;
    got_iterations = iterations;
    return 0;
}

const gps_co measuring = {.get_snr_v2 = fake_get_snr_v2, .trigger_snr = fake_trigger};
const gps_co empty = {};

} // namespace

TEST(Gps, AttachedSlotsAreCalledWithTheirValues)
{
    gps_init();
    gps_attach(&measuring);
    calls = 0;
    uint32_t cno = 0, index = 0;
    EXPECT_EQ(gps_get_snr_v2(32, 10, &cno, &index), 0);
    EXPECT_EQ(cno, 423u);
    EXPECT_EQ(index, 17u);
    EXPECT_EQ(gps_trigger_snr(8, 2), 0);
    // Both fakes write the same variables, so the trigger's 8 has replaced the 32 of the first
    // call.
    EXPECT_EQ(got_samples, 8);
    EXPECT_EQ(got_iterations, 2);
    EXPECT_EQ(calls, 2);
}

TEST(Gps, EmptySlotsFail)
{
    gps_init();
    gps_attach(&empty);
    uint32_t v = 5, w = 6;
    uint8_t b = 0;
    EXPECT_EQ(gps_start(), 1);
    EXPECT_EQ(gps_stop(), 1);
    EXPECT_EQ(gps_send_cmd(&b, 1), 1);
    EXPECT_EQ(gps_get_snr(&v), 1);
    EXPECT_EQ(gps_get_snr_v2(1, 3, &v, &w), 1);
    EXPECT_EQ(gps_trigger_snr(1, 3), 1);
    EXPECT_EQ(gps_get_rtc(&v), 1);
    EXPECT_EQ(gps_selftest(), 1);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(w, 6u);
}

TEST(GpsUnattached, UseIsABrokenContract)
{
    // The death test shows that gps_init drops this table again.
    gps_attach(&measuring);
    EXPECT_EXIT(
        {
            gps_init();
            gps_trigger_snr(1, 3);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(gps_attach(nullptr), ::testing::ExitedWithCode(1), "");
}
