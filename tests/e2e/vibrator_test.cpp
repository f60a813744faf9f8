// The vibrator from a station: vibc and vibt over TCP against the emulated
// motor's attributes, whose write log shows what reached the kernel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "station/fixture.h"

namespace {

using namespace std::chrono_literals;

// Sends vibc and vibt lines over TCP and checks two things: the answer to each line, and what the
// emulated motor's write log holds afterwards. writes() drops the times, so a test can compare the
// exact order of writes, while times_of() keeps only the times of one kind of write, to check
// their spacing. The log is cleared before each test, and again inside a test where only a later
// phase counts.
class Vibrator : public station::fixture {
protected:
    void SetUp() override
    {
        station::fixture::SetUp();
        con("vib log clear");
    }
    // The write log without its times: "enable 100".
    static std::vector<std::string> writes()
    {
        std::vector<std::string> out;
        // Cuts after the first space; a line without one stays whole, because npos + 1 wraps to 0.
        for (const std::string& l : con("vib log"))
            out.push_back(l.substr(l.find(' ') + 1));
        return out;
    }
    static std::vector<double> times_of(const std::string& what)
    {
        // stod reads the leading number and stops at the space, so each matching line must begin
        // with its time, in seconds.
        std::vector<double> out;
        for (const std::string& l : con("vib log"))
            if (l.substr(l.find(' ') + 1) == what)
                out.push_back(std::stod(l));
        return out;
    }
};

TEST_F(Vibrator, EveryRowOfTheTable)
{
    expect({
        {"vibc?", "VIBC:Vibrator Test,OK"},
        {"vibc=1", "VIBC: ,OK"},
        {"vibc=0", "VIBC: ,OK"},
        {"vibc=1,1", "VIBC: ,OK"},  // no level: the level now set
        {"vibc=1,1,3100", "VIBC: ,OK"},
        {"vibc=1,1,3101", "VIBC: ,ERROR"},
        {"vibc=2,1,1500", "VIBC: ,OK"},
        {"vibc=2,1,-1", "VIBC: ,ERROR"},
        {"vibc=2,1,3101", "VIBC: ,ERROR"},
        {"vibc=1,1,100,60000", "VIBC: ,OK"},
        {"vibc=1,1,100,60001", "VIBC: ,ERROR"},
        {"vibc=1,1,100,0", "VIBC: ,ERROR"},
        {"vibc=2", "VIBC: ,SYNTAX"},
        {"vibc=2,1", "VIBC: ,SYNTAX"},
        {"vibc=0,1,100", "VIBC: ,SYNTAX"},
        {"vibc=2,1,100,100", "VIBC: ,SYNTAX"},
        {"vibc=2,1,100,100,400", "VIBC: ,SYNTAX"},
        {"vibc=1,1,100,100,400,1", "VIBC: ,SYNTAX"},
        {"vibc=0", "VIBC: ,OK"},
    });
    // A refused level writes nothing, but a refused duration comes after its level is written:
    // 60001 and 0 each leave a lone "level 100". The SYNTAX rows write nothing.
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            "enable 10000", "enable 0", "enable 10000", "level 3100", "enable 10000", "level 1500",
                            "level 100", "enable 60000", "level 100", "level 100", "enable 0",
                        }));
    // Switching off keeps the last level, here the 100 written by the rows with refused durations.
    EXPECT_EQ(con1("vib"), "off level 100 left 0");
    expect({{"vibc=1,1,2000", "VIBC: ,OK"}});
    // Only the prefix is compared, since the time left is running down.
    EXPECT_EQ(con1("vib").rfind("on level 2000 left ", 0), 0u) << con1("vib");
    expect({{"vibc=0", "VIBC: ,OK"}});
}

TEST_F(Vibrator, AttributeFaultsAnswerError)
{
    // vibc=2 still answers OK because it writes only the level, not enable.
    for (const char* fault : {"fault /sys/devices/virtual/timed_output/vibrator/enable absent", "fault vib short enable"}) {
        con(fault);
        expect({{"vibc=1", "VIBC: ,ERROR"}, {"vibc=0", "VIBC: ,ERROR"}, {"vibc=2,1,10", "VIBC: ,OK"}});
        // Each fault is lifted in its own way before the next one is set, so the two never
        // overlap.
        con(std::string(fault).find("vib short") != std::string::npos ? "fault vib none"
                                                                       : "fault /sys/devices/virtual/timed_output/vibrator/enable none");
    }
    // The reverse case: vibc=1 without a level never touches the level attribute, so it still
    // works.
    for (const char* fault : {"fault /sys/devices/qpnp_vib/qpnp_vib absent", "fault vib short level"}) {
        con(fault);
        expect({{"vibc=2,1,10", "VIBC: ,ERROR"}, {"vibc=1,1,10", "VIBC: ,ERROR"}, {"vibc=1,1,10,100,400", "VIBC: ,ERROR"},
                {"vibc=1", "VIBC: ,OK"}});
        con(std::string(fault).find("vib short") != std::string::npos ? "fault vib none"
                                                                       : "fault /sys/devices/qpnp_vib/qpnp_vib none");
    }
    expect({{"vibc=0", "VIBC: ,OK"}});
    // The failed level left nothing armed: no run follows.
    con("vib log clear");
    // Longer than the 500 ms period that 100 on and 400 off would give.
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(writes().empty());
}

TEST_F(Vibrator, IntervalTestRewritesEveryPeriodUntilStopped)
{
    expect({{"vibc=1,1,100,100,400", "VIBC: ,OK"}});
    // Runs fall at about 0, 500 and 1000 ms; the next would be due at 1500.
    std::this_thread::sleep_for(1300ms);
    expect({{"vibc=0", "VIBC: ,OK"}});
    // Waits past that 1500 ms mark, so a timer that outlived vibc=0 would show up as a fourth run.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(writes(), (std::vector<std::string>{"level 100", "enable 100", "enable 100", "enable 100", "enable 0"}));
    const auto t = times_of("enable 100");
    ASSERT_EQ(t.size(), 3u);
    EXPECT_NEAR(t[1] - t[0], 0.5, 0.05);
    EXPECT_NEAR(t[2] - t[1], 0.5, 0.05);

    // Off 0: one run, nothing armed.
    con("vib log clear");
    expect({{"vibc=1,1,100,100", "VIBC: ,OK"}});
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(writes(), (std::vector<std::string>{"level 100", "enable 100"}));
}

TEST_F(Vibrator, QuickRestartsNeverDoubleTheTimer)
{
    for (int i = 0; i < 30; i++)
        expect({{"vibc=1,1,100,20,30", "VIBC: ,OK"}, {"vibc=0", "VIBC: ,OK"}});
    expect({{"vibc=1,1,100,100,400", "VIBC: ,OK"}});
    // Drops the first run, already logged by now, so the 1200 ms wait sees only those near 500 and
    // 1000 ms.
    con("vib log clear");
    std::this_thread::sleep_for(1200ms);
    expect({{"vibc=0", "VIBC: ,OK"}});
    const auto t = times_of("enable 100");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_NEAR(t[1] - t[0], 0.5, 0.05);
}

TEST_F(Vibrator, IntervalKeepsItsPeriodBesideAGyroscopeCapture)
{
    // The capture samples every 10 ms on the same timer thread.
    expect({{"gspt=0", "GSPT: ,OK"}, {"gspt=1", "GSPT: ,OK"}, {"gspt=9,1,4,5,10", "GSPT:,OK"}});
    expect({{"vibc=1,1,100,100,400", "VIBC: ,OK"}});
    // Long enough for runs at about 0, 500, 1000 and 1500 ms, hence four times and three gaps.
    std::this_thread::sleep_for(1800ms);
    expect({{"vibc=0", "VIBC: ,OK"}});
    tcp->cmd("gspt=9,0");
    const auto t = times_of("enable 100");
    ASSERT_EQ(t.size(), 4u);
    for (size_t i = 1; i < t.size(); i++)
        EXPECT_NEAR(t[i] - t[i - 1], 0.5, 0.05);
    expect({{"gspt=0", "GSPT: ,OK"}});
}

TEST_F(Vibrator, MeasurementWithoutASampleSource)
{
    expect({{"vibt?", "VIBT:Test the amplitude & frequency of Vibrator,OK"}, {"vibt=1", "OK"}});
    EXPECT_EQ(tcp->read_for(800ms), "");
    EXPECT_EQ(file("/system/fyxdebug/vibt_result.txt"), "");
    // One measurement at a time: a start while one is active answers ERROR, and so does vibt=3
    // with none to stop.
    expect({
        {"vibt=4", "VIBT:freq=0.000000      amplX=0.000000       amplY=0.000000       amplZ=0.000000,OK"},
        {"vibt=2", "OK"},
        {"vibt=2", "ERROR"},
        {"vibt=1", "ERROR"},
        {"vibt=3", "OK"},
        {"vibt=3", "ERROR"},
        {"vibt=2,1000", "OK"},
        {"vibt=3", "OK"},
        {"vibt=1", "OK"},
        {"vibt=5", "ERROR"},
        {"vibt", "ERROR"},
    });
    // Lets the last vibt=1 end by itself, so the vibt=3 that follows finds nothing to stop.
    std::this_thread::sleep_for(200ms);
    expect({{"vibt=3", "ERROR"}});
    EXPECT_EQ(tcp->read_for(300ms), "");
    EXPECT_EQ(file("/system/fyxdebug/vibt_result.txt"), "");
    // The motor never ran: the worker found no source before it.
    EXPECT_TRUE(writes().empty());
}

}  // namespace
