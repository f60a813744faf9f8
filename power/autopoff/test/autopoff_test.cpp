// The check chain run by hand over fake USB and battery tables, on an
// emulated phone whose "reboot -p" ends a death test's child with status 0.
#include "autopoff/autopoff.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "battery/battery.h"
#include "core/core.h"
#include "emu/emu.h"
#include "emu/test/emu_fixture.h"
#include "tmr/tmr.h"
#include "usb/usb.h"

namespace {

uint32_t configured = 0;
int usb_reads = 0;
int32_t mv = 3900;
int u_get(uint32_t, uint32_t* v)
{
    ++usb_reads;
    *v = configured;
    return 1;
}
int u_start() { return 1; }
const usb_co usb = {.start = u_start, .get = u_get};
int b_capacity(int32_t* pct, int32_t* p_mv, int32_t*)
{
    *pct = 50;
    if (p_mv) *p_mv = mv;
    return 1;
}
const battery_co_t battery = {.read_capacity = b_capacity};

class Autopoff : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(emu_test_attach(), 0);
        emu_time_scale_set(100);  // the low-battery retries sleep a second each
        tmr_init();
        core_test_reset();
        usb_init();
        usb_co_attach(&usb);
        battery_init();
        battery_cmd_co_attach(&battery);
        configured = 0;
        usb_reads = 0;
        mv = 3900;
        autopoff_init();
        autopoff_start();  // the first chain: generation 1
    }
    void TearDown() override
    {
        autopoff_stop();
        core_test_reset();
        emu_detach();
    }
    static void checks(int n, uint32_t generation = 1)
    {
        for (int i = 0; i < n; ++i) tmr_cb_autopoff_check(0, generation);
    }
    static std::string last_kmsg()
    {
        auto l = emu_kmsg_lines();
        return l.empty() ? "" : l.back();
    }
};

TEST_F(Autopoff, InactivityArmsThenCountsDown)
{
    // The first check arms; five more bring 300 s to 0.
    checks(5);
    EXPECT_EQ(usb_reads, 5);
    EXPECT_EXIT(checks(1), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(last_kmsg(), "Powering off after long inactivity.");
    EXPECT_EQ(emu_shell_lines().back(), "reboot -p");
}

TEST_F(Autopoff, ConfiguredUsbRestartsTheTimeout)
{
    checks(5);
    configured = 1;
    checks(1);
    configured = 0;
    checks(5);  // arms again: the full 300 s were left
    EXPECT_EXIT(checks(1), ::testing::ExitedWithCode(0), "");
}

TEST_F(Autopoff, LowBatteryThreeTimes)
{
    configured = 1;
    mv = 3100;  // the limit is not low
    checks(3);
    mv = 3050;
    EXPECT_EXIT(checks(1), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(last_kmsg(), "Powering off, Battery low voltage.");
}

TEST_F(Autopoff, StoppedOrOldChainsEnd)
{
    checks(1, 0);  // not the current generation
    EXPECT_EQ(usb_reads, 0);
    autopoff_stop();
    checks(7);  // each ends the chain, the countdown never runs
    EXPECT_EQ(usb_reads, 0);
    autopoff_start();  // generation 2 abandons generation 1
    checks(7, 1);
    EXPECT_EQ(usb_reads, 0);
    checks(5, 2);
    EXPECT_EQ(usb_reads, 5);
    uint32_t v = 0;
    EXPECT_EQ(autopoff_cfg_get(AUTOPOFF_TIMEOUT, &v), 1);
    EXPECT_EQ(v, 300u);
    EXPECT_EQ(autopoff_cfg_get(4, &v), 0);
    EXPECT_EQ(autopoff_cfg_set(4, 1), 0);
}

} // namespace
