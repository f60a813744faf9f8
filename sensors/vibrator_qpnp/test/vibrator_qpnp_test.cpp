// The driver's codes and texts against the emulated motor's attributes, and
// the interval test's arming, in-process.
#include "vibrator_qpnp/vibrator_qpnp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "emu/test/emu_fixture.h"
#include "tmr/tmr.h"
#include "vibrator/vibrator.h"

namespace {

using namespace std::chrono_literals;

// Each test runs the real layer and driver against the emulated motor, and judges them by return
// codes and by the writes the motor logged.
class VibQpnp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(emu_test_attach(), 0);
        tmr_init();
        // The layer comes first: its table must be set up before the driver attaches to it.
        vibrator_init();
        vibrator_qpnp_init();
        console("vib log clear");
    }
    void TearDown() override
    {
        // Stop while the emulator is still attached, so that an armed interval test does not
        // outlive its attributes.
        vibrator_qpnp_stop();
        emu_detach();
    }
    static std::vector<std::string> console(const std::string& line)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(line, out)) << line;
        return out;
    }
    static std::vector<std::string> writes()
    {
        std::vector<std::string> out;
        for (const std::string& l : console("vib log"))
            out.push_back(l.substr(l.find(' ') + 1));
        return out;
    }
};

TEST_F(VibQpnp, CodesAndTexts)
{
    struct {
        int (*op)();
        int rc;
        const char* wrote;  // "" for none
    } cases[] = {
        {[] { return vibrator_set_level(1, 3100); }, 0, "level 3100"},
        {[] { return vibrator_set_level(2, 0); }, 0, "level 0"},
        {[] { return vibrator_set_level(1, 3101); }, VIB_ERR_LEVEL, ""},
        {[] { return vibrator_set_level(1, -1); }, VIB_ERR_LEVEL, ""},
        {[] { return vibrator_qpnp_timed_run(60000); }, 0, "enable 60000"},
        {[] { return vibrator_qpnp_timed_run(1); }, 0, "enable 1"},
        {[] { return vibrator_qpnp_timed_run(60001); }, VIB_ERR_TIME, ""},
        {[] { return vibrator_qpnp_timed_run(0); }, VIB_ERR_TIME, ""},
        {[] { return vibrator_start(); }, 0, "enable 10000"},
        {[] { return vibrator_stop(); }, 0, "enable 0"},
        {[] { return vibrator_start_with_level(1, 3101); }, VIB_ERR_LEVEL, ""},
        // The layer masks the times to 16 bits: 65536 + 100 is 100.
        {[] { return vibrator_start_interval_test(1, 5, 65636, 0); }, 0, "level 5|enable 100"},
    };
    for (const auto& c : cases) {
        // Clearing per case means the log holds only this call's writes, so a refused value must
        // show an empty one.
        console("vib log clear");
        EXPECT_EQ(c.op(), c.rc) << c.wrote;
        // Joining keeps the order: an interval test must set the level before it runs the motor,
        // "level 5|enable 100".
        std::string joined;
        for (const std::string& w : writes())
            joined += (joined.empty() ? "" : "|") + w;
        EXPECT_EQ(joined, c.wrote);
    }
    console("fault /sys/devices/qpnp_vib/qpnp_vib absent");
    EXPECT_EQ(vibrator_set_level(1, 10), VIB_ERR_OPEN);
    console("fault /sys/devices/qpnp_vib/qpnp_vib none");
    // The open fault is lifted first, so this error can only come from the short write.
    console("fault vib short enable");
    EXPECT_EQ(vibrator_start(), VIB_ERR_SHORT);
    console("fault vib none");
}

TEST_F(VibQpnp, IntervalTestArmsOnlyWithAnOffTimeAndAStopEndsIt)
{
    EXPECT_EQ(vibrator_start_interval_test(1, 10, 50, 0), 0);
    EXPECT_EQ(vibrator_qpnp_interval_armed(), 0);
    EXPECT_EQ(vibrator_start_interval_test(1, 10, 50, 50), 0);
    EXPECT_EQ(vibrator_qpnp_interval_armed(), 1);
    // A new test replaces the armed one; a failed level leaves none.
    EXPECT_EQ(vibrator_start_interval_test(1, 3101, 50, 50), VIB_ERR_LEVEL);
    EXPECT_EQ(vibrator_qpnp_interval_armed(), 0);
    console("vib log clear");
    // 250 ms covers two periods of the 50 + 50 ms test, so a surviving timer would have written by
    // now.
    std::this_thread::sleep_for(250ms);
    EXPECT_TRUE(writes().empty());
    // A failed run on the timer thread ends the test.
    EXPECT_EQ(vibrator_start_interval_test(1, 10, 50, 50), 0);
    // The first run has already succeeded; the fault hits the next one, due about 100 ms after the
    // start.
    console("fault vib short enable");
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(vibrator_qpnp_interval_armed(), 0);
    console("fault vib none");
    // Restarts back to back, each beside a pending expiry: one node, one run
    // per period afterwards.
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(vibrator_start_interval_test(1, 10, 1, 1), 0);
        // Sleeping on every third pass varies the timing, so some restarts meet a 2 ms period
        // about to expire and others follow at once.
        if (i % 3 == 0)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(vibrator_start_interval_test(1, 10, 20, 80), 0);
    std::this_thread::sleep_for(30ms);
    console("vib log clear");
    std::this_thread::sleep_for(450ms);
    EXPECT_EQ(vibrator_stop(), 0);
    // A 100 ms period gives about four runs in 450 ms, and the stop adds one write: five, with one
    // either way for scheduling. A second timer node would roughly double the runs.
    const auto w = writes();
    ASSERT_GE(w.size(), 4u);
    ASSERT_LE(w.size(), 6u);
    EXPECT_EQ(w.back(), "enable 0");
}

}  // namespace
