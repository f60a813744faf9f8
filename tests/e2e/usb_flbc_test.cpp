// The flash-LED boost test as a station runs it: start, pull the cable,
// boost, read, with the time-out, a replug during the boost and failures.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "station/fixture.h"

using station::milliseconds;

namespace {

class Flbc : public station::fixture {
protected:
    void SetUp() override
    {
        station::fixture::SetUp();
        // The boost's registers before a test, to see them restored.
        con("chip pm8941 set 0x1541 0x1f");
        con("chip pm8941 set 0x1544 0x03");
        con("chip pm8941 set 0x1546 0x00");
    }
    void TearDown() override { con("usb plug host"); }
    static std::string reg(const char* addr) { return con(std::string("chip pm8941 get ") + addr).at(0); }
    static std::string regs() { return reg("0x1541") + reg("0x1544") + reg("0x1546"); }
    std::string cmd(const char* line) { return tcp->cmd(line); }
    // Polls flbc=2 until it answers `want`, for at most `ms`.
    bool result_within(const std::string& want, int ms)
    {
        auto end = std::chrono::steady_clock::now() + milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (cmd("flbc=2") == want + "\r\n") return true;
            std::this_thread::sleep_for(milliseconds(50));
        }
        return false;
    }
    // Polls the boost's registers until they read `want`, for at most `ms`.
    static bool regs_within(const std::string& want, int ms)
    {
        auto end = std::chrono::steady_clock::now() + milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (regs() == want) return true;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return regs() == want;
    }
    // Returns once the event loop has handled what was queued before: the USB
    // callbacks run there, and so does the serial line. The second answer
    // comes from a later pass than the one that saw the cable's uevent.
    void loop_settled()
    {
        if (!serial) serial = svc->serial();
        ASSERT_TRUE(serial);
        const std::string s3 = "S3:0x2c, 0x0d,OK\r\n";
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(serial->send("S3?\r"));
            std::string got = serial->read_until(s3, milliseconds(10000));
            ASSERT_TRUE(got.size() >= s3.size() && got.compare(got.size() - s3.size(), s3.size(), s3) == 0) << got;
        }
    }
    std::unique_ptr<station::conn> serial;
};

TEST_F(Flbc, RefusalsAndHelp)
{
    struct {
        const char* line;
        std::string answer;
    } cases[] = {
        {"flbc=2", "FLBC:,ERROR"},  // nothing run yet
        {"flbc", "SYNTAX"},
        {"flbc=1", "SYNTAX"},
        {"flbc=1,2", "SYNTAX"},
        {"flbc=3,1", "SYNTAX"},
        {"flbc=1,1,0", "SYNTAX"},             // a time-out that never runs
        {"flbc=1,1,4294968", "SYNTAX"},       // its microseconds overflow 32 bits
        {"flbc=1,1,1000,4294968", "SYNTAX"},
        {"flbc=1,1,1,1,1", "SYNTAX"},
        {"flbc=?", std::string("FLBC:Tests the Flash LED Boost Control,act(0x1,0x1=boost, read voltage, save to RAM),"
                               "0x1,0x1[,tmo_val1[,tmo_val2]],tmo_val1:Timeout[ms] to USB disconnect.,"
                               "tmo_val2:Boost time[ms] until read ADC.,act(0x2:read voltage[V] from RAM),") +
                       "flbc      (1-2)[,(1)[,W[,W]]]                               act,param,tmo_val1,tmo_val2,OK"},
    };
    for (auto& c : cases) EXPECT_EQ(cmd(c.line), c.answer + "\r\n") << c.line;
    EXPECT_EQ(regs(), "1f0300");  // nothing touched
}

TEST_F(Flbc, BoostsAfterThePullAndReadsTheChargerInput)
{
    con("usb boost 5012");
    EXPECT_EQ(cmd("flbc=1,1"), "FLBC:,OK\r\n");
    EXPECT_EQ(cmd("flbc=1,1"), "FLBC:,ERROR\r\n");  // one test at a time
    EXPECT_EQ(cmd("flbc=2"), "FLBC:,ERROR\r\n");    // waiting for the pull
    con("usb unplug");
    EXPECT_TRUE(regs_within("200081", 5000)) << regs();  // 5 V, adaptive off, on
    EXPECT_TRUE(result_within("FLBC:1,5.012,OK", 10000));
    EXPECT_EQ(regs(), "1f0301");  // off, the saved values back
}

TEST_F(Flbc, TimesOutWithoutAPull)
{
    EXPECT_EQ(cmd("flbc=1,1,300"), "FLBC:,OK\r\n");
    std::this_thread::sleep_for(milliseconds(700));
    EXPECT_EQ(cmd("flbc=2"), "FLBC:,ERROR\r\n");
    con("usb unplug");  // too late: no boost
    loop_settled();
    EXPECT_EQ(regs(), "1f0300");
    EXPECT_EQ(cmd("flbc=1,1,300"), "FLBC:,OK\r\n");  // idle again
    std::this_thread::sleep_for(milliseconds(700));
}

// The measurement waits on the loop, so the replug is seen and the test
// fails instead of passing on the charger's voltage.
TEST_F(Flbc, ReplugDuringTheBoostFailsTheTest)
{
    EXPECT_EQ(cmd("flbc=1,1,5000,1500"), "FLBC:,OK\r\n");
    con("usb unplug");
    ASSERT_TRUE(regs_within("200081", 5000)) << regs();  // the boost is on
    const auto boost_end = std::chrono::steady_clock::now() + milliseconds(1500);
    con("usb plug host");
    // The greeting's 300 ms on the loop come before the boost test's listener.
    EXPECT_TRUE(regs_within("1f0301", 5000)) << regs();  // restored at the replug
    std::this_thread::sleep_until(boost_end + milliseconds(200));  // the boost time has run out
    EXPECT_EQ(cmd("flbc=2"), "FLBC:,ERROR\r\n");
}

TEST_F(Flbc, RefusedStartKeepsTheRunningTestsBoostTime)
{
    con("usb boost 4987");
    EXPECT_EQ(cmd("flbc=1,1,5000,200"), "FLBC:,OK\r\n");
    EXPECT_EQ(cmd("flbc=1,1,5000,4000"), "FLBC:,ERROR\r\n");
    con("usb unplug");
    EXPECT_TRUE(result_within("FLBC:1,4.987,OK", 10000));
}

TEST_F(Flbc, FailedReadsAreReportedAndNothingUnreadIsWritten)
{
    EXPECT_EQ(cmd("flbc=1,1,5000,200"), "FLBC:,OK\r\n");
    con("fault pm8941 absent");
    con("usb unplug");
    loop_settled();  // the boost's failed read is over
    con("fault pm8941 none");
    EXPECT_EQ(cmd("flbc=2"), "FLBC:,ERROR\r\n");
    EXPECT_EQ(regs(), "1f0300");
    con("usb plug host");

    con("fault pm8941 noread vchg_sns");
    EXPECT_EQ(cmd("flbc=1,1,5000,200"), "FLBC:,OK\r\n");
    con("usb unplug");
    EXPECT_TRUE(regs_within("1f0301", 10000)) << regs();  // measured, then restored
    con("fault pm8941 none");
    EXPECT_EQ(cmd("flbc=2"), "FLBC:,ERROR\r\n");
    EXPECT_EQ(regs(), "1f0301");  // boosted, then restored
    con("usb plug host");

    con("fault pm8941 wfail 0x1541");
    EXPECT_EQ(cmd("flbc=1,1,5000,200"), "FLBC:,OK\r\n");
    con("usb unplug");
    loop_settled();  // after the replug's greeting, the failed switch-on
    con("fault pm8941 none");
    EXPECT_EQ(cmd("flbc=2"), "FLBC:,ERROR\r\n");
    EXPECT_EQ(regs(), "1f0301");  // never switched on, the saved values back
    EXPECT_EQ(cmd("flbc=1,1,300"), "FLBC:,OK\r\n");  // idle again
}

} // namespace
