// Power-off by poff and by the automatic power-off: the kernel-log line, the
// recorded "reboot -p" and the service ending as the phone goes down.
#include <string>
#include <thread>

#include "station/fixture.h"

namespace {

using station::milliseconds;

// A fresh phone per test: each one powers it off.
class BattPoff : public station::fresh_fixture {
protected:
    BattPoff() { may_end = true; }
};

TEST_F(BattPoff, DefaultBoardStaysOn)
{
    boot({"time scale 100"});
    // Ten minutes of emulated time: checks see USB configured and a good battery.
    std::this_thread::sleep_for(milliseconds(6000));
    EXPECT_TRUE(svc->running());
    for (const std::string& l : shell()) EXPECT_NE(l, "reboot -p");
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"-------- New session ---------", "Terminating charging monitor."}));
}

TEST_F(BattPoff, PoffAfterADelay)
{
    boot({"time scale 10"});
    auto tcp = svc->tcp();
    EXPECT_EQ(tcp->cmd("poff=5000"), "POFF: ,OK\r\n");
    EXPECT_TRUE(svc->running());
    EXPECT_TRUE(powered_off_by(milliseconds(5000)));
}

TEST_F(BattPoff, SecondPoffReplacesTheFirstDelay)
{
    boot({"time scale 10"});
    auto tcp = svc->tcp();
    EXPECT_EQ(tcp->cmd("poff=20000"), "POFF: ,OK\r\n");
    EXPECT_EQ(tcp->cmd("poff=1000"), "POFF: ,OK\r\n");
    EXPECT_TRUE(powered_off_by(milliseconds(1500)));
}

TEST_F(BattPoff, PoffZeroWaitsForTheCable)
{
    boot({});
    auto tcp = svc->tcp();
    EXPECT_EQ(tcp->cmd("poff=0"), "POFF: ,OK\r\n");
    // Twice: the one listener record stays once in the list.
    EXPECT_EQ(tcp->cmd("poff=0"), "POFF: ,OK\r\n");
    EXPECT_EQ(tcp->cmd("batc=1"), "BATC:3900,OK\r\n");
    EXPECT_TRUE(svc->running());
    svc->console("usb unplug");
    EXPECT_TRUE(powered_off_by(milliseconds(5000)));
}

TEST_F(BattPoff, PoffWithoutValueNeverAnswers)
{
    boot({});
    auto tcp = svc->tcp();
    ASSERT_TRUE(tcp->send("poff\r"));
    EXPECT_TRUE(powered_off_by(milliseconds(5000)));
    EXPECT_EQ(tcp->read_for(milliseconds(100)), "");
}

TEST_F(BattPoff, LowBatteryPowersOffAfterThreeReadings)
{
    boot({"battery volt 3050"});
    EXPECT_TRUE(powered_off_by(milliseconds(8000)));
    ASSERT_FALSE(kmsg().empty());
    EXPECT_EQ(kmsg().back(), "Powering off, Battery low voltage.");
}

TEST_F(BattPoff, LimitVoltageIsNotLow)
{
    // A small load: an empty battery's voltage falls fast, and without any
    // discharge current there is no capacity reading to judge by.
    boot({"battery load 1", "battery mah 20000", "battery volt 3100", "time scale 100"});
    std::this_thread::sleep_for(milliseconds(2000));
    EXPECT_TRUE(svc->running());
    // Falling below it later powers off at the next check.
    svc->console("battery volt 3099");
    EXPECT_TRUE(powered_off_by(milliseconds(5000)));
}

TEST_F(BattPoff, InactivityCountdownRestartsWithUsb)
{
    // At 50 times: one check each 1.2 s, the 300 s timeout in 6 s.
    boot({"usb unplug", "time scale 50"});
    std::this_thread::sleep_for(milliseconds(2000));
    svc->console("usb plug host");
    std::this_thread::sleep_for(milliseconds(2000));
    svc->console("usb unplug");
    // Without the restart the phone would go down at 6 s, with it near 11 s.
    std::this_thread::sleep_for(milliseconds(4000));
    EXPECT_TRUE(svc->running());
    EXPECT_TRUE(powered_off_by(milliseconds(8000)));
    ASSERT_FALSE(kmsg().empty());
    EXPECT_EQ(kmsg().back(), "Powering off after long inactivity.");
}

} // namespace
