// The MHL layer: the configuration copy and the slots that may be empty.
#include "mhl/mhl.h"

#include <gtest/gtest.h>

namespace {

int switched = -1;
int sw(int on)
{
    switched = on;
    return 1;
}

TEST(Mhl, ConfigurationAndEmptySlots)
{
    mhl_init();
    mhl_driver_cfg_t out = {"x", "y", "z"};
    EXPECT_EQ(mhl_driver_get_cfg(&out), nullptr);
    EXPECT_EQ(out.module, nullptr);
    const mhl_driver_cfg_t cfg = {"/sys/a/", "/m.ko", "/s.ko"};
    mhl_driver_set_cfg(&cfg);
    mhl_driver_set_cfg(nullptr);  // changes nothing
    EXPECT_STREQ(mhl_driver_get_cfg(&out), "/sys/a/");
    EXPECT_STREQ(out.spi_module, "/s.ko");

    static const mhl_co only_switch = {sw};
    mhl_co_attach(&only_switch);
    EXPECT_EQ(mhl_switch(7), 1);
    EXPECT_EQ(switched, 7);
    // An empty AKSV slot is a failure: 0 would read as "read".
    uint8_t buf[6] = {};
    EXPECT_EQ(mhl_read_hdcp(buf), -1);
    uint32_t r = 0;
    EXPECT_EQ(mhl_spi_test(&r), 0);
    uint8_t id = 0, rev = 0;
    EXPECT_EQ(mhl_read_id(&id, &rev), 0);
    mhl_init();
}

} // namespace
