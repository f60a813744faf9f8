// The proximity layer: arguments masked to their width, empty slots as
// failures.
#include <gtest/gtest.h>

#include "prx/prx.h"

namespace {

// Both fakes record here, so each call is checked before the next overwrites it.
uint32_t seen[2];

int set_reg(uint8_t setting, uint16_t value)
{
    seen[0] = setting;
    seen[1] = value;
    return 1;
}
int average(uint8_t s1, uint16_t s2, uint16_t* p_avg)
{
    seen[0] = s1;
    seen[1] = s2;
    *p_avg = 7;
    return 1;
}

TEST(PrxLayer, MasksArgumentsAndFailsEmptySlots)
{
    prx_init();
    // Slots are filled by position: set_reg first, average seventh, the rest empty.
    const prx_co partial = {set_reg, nullptr, nullptr, nullptr, nullptr, nullptr, average, nullptr, nullptr, nullptr};
    prx_cmd_co_attach(&partial);
    EXPECT_EQ(prx_set_reg(0x105, 0x12345), 1);
    EXPECT_EQ(seen[0], 5u);
    EXPECT_EQ(seen[1], 0x2345u);
    uint16_t v = 0;
    // Cut to their widths, 0x1ff leaves 0xff and 0x10001 leaves 1.
    EXPECT_EQ(prx_average(0x1ff, 0x10001, &v), 1);
    EXPECT_EQ(seen[0], 0xffu);
    EXPECT_EQ(seen[1], 1u);
    EXPECT_EQ(v, 7);
    uint8_t buf[PRX_TA_LEN] = {};
    EXPECT_EQ(prx_start(), 0);
    EXPECT_EQ(prx_stop(), 0);
    EXPECT_EQ(prx_read_id(&v), 0);
    EXPECT_EQ(prx_adc(&v), 0);
    EXPECT_EQ(prx_digital(&v), 0);
    EXPECT_EQ(prx_calib(1, 2, &v), 0);
    EXPECT_EQ(prx_ta_r(buf), 0);
    EXPECT_EQ(prx_ta_w(buf), 0);
    // Detaches the table, which is a local: the layer would otherwise keep a pointer to it after
    // the test returns.
    prx_init();
}

} // namespace
