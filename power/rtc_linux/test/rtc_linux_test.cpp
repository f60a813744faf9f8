// The clock over the emulated "/dev/rtc0": conversions both ways and the
// device's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/test/emu_fixture.h"
#include "rtc/rtc.h"
#include "rtc_linux/rtc_linux.h"

namespace {

TEST(RtcLayer, WithoutBackEndIsABrokenContract)
{
    // The block runs in a child process, so the pointer is cleared there and the exit does not end
    // the test run. The empty pattern accepts any message.
    EXPECT_EXIT(
        {
            rtc_init();
            struct rtc_time tm = {};
            rtc_read(&tm);
        },
        ::testing::ExitedWithCode(1), "");
}

struct RtcLinux : EmuPhone {
    void SetUp() override
    {
        EmuPhone::SetUp();
        rtc_init();
        rtc_linux_init();
    }
    void TearDown() override
    {
        // Detaches the back end, so no later test reaches the device through the layer by
        // accident.
        rtc_init();
        EmuPhone::TearDown();
    }
    // ASSERT_TRUE returns from this helper only; the calling test goes on after a failed command.
    static void con(const std::string& line)
    {
        std::vector<std::string> out;
        ASSERT_TRUE(emu_console_run(line, out)) << line;
    }
};

TEST_F(RtcLinux, WriteConvertsInPlaceAndReadsBack)
{
    struct rtc_time tm = {};
    tm.tm_year = 2014;
    tm.tm_mon = 5;
    tm.tm_mday = 31;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 10;
    ASSERT_EQ(rtc_write(&tm), 1);
    // The caller's record stays in the kernel's form: 2014 - 1900 = 114 and 5 - 1 = 4.
    EXPECT_EQ(tm.tm_year, 114);
    EXPECT_EQ(tm.tm_mon, 4);
    struct rtc_time now = {};
    ASSERT_EQ(rtc_read(&now), 1);
    EXPECT_EQ(now.tm_year, 2014);
    EXPECT_EQ(now.tm_mon, 5);
    EXPECT_EQ(now.tm_mday, 31);
    EXPECT_EQ(now.tm_hour, 23);
    EXPECT_EQ(now.tm_min, 59);
    // Time may pass between write and read; starting at second 10 leaves room before the minute
    // changes.
    EXPECT_GE(now.tm_sec, 10);
    EXPECT_LT(now.tm_sec, 40);
}

TEST_F(RtcLinux, RefusalsGiveZero)
{
    struct rtc_time tm = {};
    tm.tm_year = 2014;
    tm.tm_mon = 2;
    tm.tm_mday = 30;  // no such day
    EXPECT_EQ(rtc_write(&tm), 0);
    con("fault rtc fail");
    EXPECT_EQ(rtc_read(&tm), 0);
    con("fault rtc none");
    con("fault /dev/rtc0 absent");
    EXPECT_EQ(rtc_read(&tm), 0);
    EXPECT_EQ(rtc_write(&tm), 0);
}

}  // namespace
