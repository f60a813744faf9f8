// The compass layer's fixed results for a driver's empty slots.
#include <gtest/gtest.h>

#include "compass/compass.h"

namespace {

TEST(CompassLayer, EmptySlotsGiveTheirFixedResults)
{
    compass_init();
    const compass_co none = {};
    compass_co_attach(&none);
    compass_start();
    compass_stop();
    int16_t v[3] = {};
    uint8_t b = 0;
    EXPECT_EQ(compass_get(v), 0);
    EXPECT_EQ(compass_chip_id(&b), 0);
    EXPECT_EQ(compass_selftest(v), 0);
    EXPECT_EQ(compass_get_temp(), 0.0);
    EXPECT_EQ(compass_check_resetpin(&b), 0);
    compass_init();
}

} // namespace
