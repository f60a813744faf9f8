// grsd from stations over TCP against the emulated modem's GPS test mode:
// the argument checks, a measurement in the command's thread and in the
// background, two stations at once, and every failure leaving RF mode.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "station/fixture.h"

using station::milliseconds;

namespace {

using strings = std::vector<std::string>;
using std::chrono::steady_clock;

const std::string k_mask_set = [] {
    std::string s = "730000000300000001000000e8040000";
    for (int i = 8; i < 165; ++i) s += i == 152 ? "80" : "00";
    return s;
}();

// One measurement as the modem receives it (the log clear and filter stay
// in the channel).
strings measurement(const std::string& samples_iter)
{
    return {"6001",
            "4b0d6500140100",
            "7300000001000000",
            "730000000400000001000000",
            k_mask_set,
            "4b0d65001632001000000004010001" + samples_iter + "00000000",
            "6001",
            "4b0d6500140101"};
}

strings concat(const strings& a, const strings& b)
{
    strings v = a;
    v.insert(v.end(), b.begin(), b.end());
    return v;
}

const strings k_enter = {"6001", "4b0d6500140100"};
const strings k_exit = {"6001", "4b0d6500140101"};

class Grsd : public station::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        for (const char* l : {"fault modem none", "modem answer clear", "time scale 1", "modem gps delay 0",
                              "modem gps cno 423 17", "modem rx clear", "modem gps rx clear"})
            con(l);
    }
    static strings rx() { return con("modem rx"); }
    static std::string gps() { return con1("modem gps"); }
    // How many carrier-to-noise requests the modem has seen in all.
    static int seen()
    {
        std::string g = gps();
        return std::atoi(g.c_str() + g.find("measurements ") + 13);
    }
    // Waits until the modem has seen that many measurement requests.
    static bool wait_seen(int n)
    {
        for (int i = 0; i < 500; ++i) {
            if (seen() >= n) return true;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return false;
    }
    // The measurement's requests with the ping between the measurement
    // request and the exit.
    static strings with_ping(const std::string& samples_iter)
    {
        strings v = measurement(samples_iter);
        v.insert(v.begin() + 6, "4b0b00800000");
        return v;
    }
};

TEST_F(Grsd, ArgumentsAreCheckedInOrderBeforeAnythingIsSent)
{
    int before = seen();
    expect({
        {"grsd", "ERROR"},
        {"grsd=4,1,3,5", "ERROR"},
        {"grsd=2,4,11", "GRSD:Max 10 iterations are allowed,SYNTAX"},
        {"grsd=2,48,11", "GRSD:Max 10 iterations are allowed,SYNTAX"},
        {"grsd=4,1,-1", "GRSD:Max 10 iterations are allowed,SYNTAX"},
        {"grsd=2,48,3", "GRSD:Sample size must be a power of two and max 32,SYNTAX"},
        {"grsd=2,0,3", "GRSD:Sample size must be a power of two and max 32,SYNTAX"},
        {"grsd=4,3", "GRSD:Sample size must be a power of two and max 32,SYNTAX"},
        {"grsd=4,64", "GRSD:Sample size must be a power of two and max 32,SYNTAX"},
        {"grsd=4,-2", "GRSD:Sample size must be a power of two and max 32,SYNTAX"},
        {"grsd=5", "GRSD:,SYNTAX"},
        {"grsd=0,32,10", "GRSD:,SYNTAX"},
        {"grsd?", "GRSD:GPS Test,OK"},
    });
    EXPECT_TRUE(rx().empty());
    EXPECT_EQ(seen(), before);
}

TEST_F(Grsd, ModeFourAloneMeasuresOneSampleThreeTimesWithThePauses)
{
    auto t0 = steady_clock::now();
    expect({{"grsd=4", "GRSD:42.3,17,OK"}});
    auto took = steady_clock::now() - t0;
    EXPECT_EQ(rx(), measurement("010003"));
    EXPECT_EQ(gps().substr(0, 48), "rf 0 logging 1 mask152 80 samples 1 iterations 3");

    // Each request after the pause its predecessor needs: (length + 30) ms
    // after a mode request and the set-mask, 38, 42 and 52 ms after the
    // ranges, the mask and the measurement.
    const int min_ms[] = {0, 32, 37, 38, 42, 203, 52, 32};
    strings timed = con("modem gps rx");
    ASSERT_EQ(timed.size(), 8u);
    for (size_t i = 0; i < timed.size(); ++i) {
        EXPECT_GE(std::atoi(timed[i].c_str() + 1), min_ms[i]) << timed[i];
        EXPECT_EQ(timed[i].substr(timed[i].find(' ') + 1), measurement("010003")[i]);
    }
    // The log clear and the filter come first, 31 and 40 ms.
    EXPECT_GE(took, milliseconds(31 + 40 + 32 + 37 + 38 + 42 + 203 + 52 + 32 + 37));
}

TEST_F(Grsd, TheRecordsValuesGiveTheLine)
{
    struct {
        const char* cno;
        const char* line;
        const char* answer;
        const char* samples_iter;
    } cases[] = {
        {"423 17", "grsd=4,32,10", "GRSD:42.3,17,OK", "20000a"},
        {"5 0", "grsd=4,2,1", "GRSD:0.5,0,OK", "020001"},
        {"1000 4095", "grsd=4,16", "GRSD:100.0,4095,OK", "100003"},
    };
    for (const auto& c : cases) {
        con("modem rx clear");
        con(std::string("modem gps cno ") + c.cno);
        EXPECT_EQ(tcp->cmd(c.line), std::string(c.answer) + "\r\n");
        EXPECT_EQ(rx(), measurement(c.samples_iter))
            << c.line;
    }
}

TEST_F(Grsd, ModeTwoStartsOneBackgroundMeasurementThatModeFourCollects)
{
    con("modem gps delay 1500");
    con("modem gps cno 318 9");
    auto other = svc->tcp();
    ASSERT_TRUE(other);
    int before = seen();
    EXPECT_EQ(tcp->cmd("grsd=2,8,5"), "GRSD:,OK\r\n");
    // Started once: another station's start adds nothing.
    EXPECT_EQ(other->cmd("grsd=2"), "GRSD:,OK\r\n");
    EXPECT_EQ(tcp->cmd("grsd=2,1,1"), "GRSD:,OK\r\n");
    // The channel stays open to others while the measurement waits for its record.
    ASSERT_TRUE(wait_seen(before + 1));
    EXPECT_EQ(other->cmd("ftmc=75,11,0,128,0,0"), "FTMC:0x4b,0x0b,0x00,0x80,0x00,0x00,OK\r\n");
    // The collection answers the thread's result, not a measurement of its values.
    EXPECT_EQ(tcp->cmd("grsd=4,32,1", milliseconds(10000)), "GRSD:31.8,9,OK\r\n");
    EXPECT_EQ(seen(), before + 1);
    EXPECT_EQ(gps().substr(0, 48), "rf 0 logging 1 mask152 80 samples 8 iterations 5");
    EXPECT_EQ(rx(), with_ping("080005"));

    // Collected: mode 4 measures by itself again, and a new mode 2 starts one.
    con("modem gps delay 0");
    con("modem rx clear");
    EXPECT_EQ(other->cmd("grsd=4"), "GRSD:31.8,9,OK\r\n");
    EXPECT_EQ(other->cmd("grsd=2,4,2"), "GRSD:,OK\r\n");
    EXPECT_EQ(tcp->cmd("grsd=4"), "GRSD:31.8,9,OK\r\n");
    EXPECT_EQ(rx(), concat(measurement("010003"), measurement("040002")));
}

TEST_F(Grsd, TwoStationsMeasureOneAfterTheOther)
{
    con("modem gps delay 300");
    auto other = svc->tcp();
    ASSERT_TRUE(other);
    std::string a, b;
    std::thread t([&] { b = other->cmd("grsd=4,2,2", milliseconds(10000)); });
    a = tcp->cmd("grsd=4,4,4", milliseconds(10000));
    t.join();
    EXPECT_EQ(a, "GRSD:42.3,17,OK\r\n");
    EXPECT_EQ(b, "GRSD:42.3,17,OK\r\n");
    // Whole measurements, never interleaved, in either order.
    strings got = rx();
    strings ab = concat(measurement("040004"), measurement("020002"));
    strings ba = concat(measurement("020002"), measurement("040004"));
    EXPECT_TRUE(got == ab || got == ba) << ::testing::PrintToString(got);
}

TEST_F(Grsd, EveryFailureAnswersErrorAndLeavesRfMode)
{
    const strings ranges = {"7300000001000000"};
    const strings to_mask = {"7300000001000000", "730000000400000001000000"};
    const strings to_set = {"7300000001000000", "730000000400000001000000", k_mask_set};
    struct {
        const char* fault;
        strings sent;  // between entering and leaving RF mode
    } cases[] = {
        {"fault modem gpsstatus 1 1", ranges},
        {"fault modem gpsstatus 4 2", to_mask},
        {"fault modem gpsstatus 3 5", to_set},
        // Too short to hold byte 152: no set-mask, and no wait for a log.
        {"fault modem gpsmask 100", to_mask},
        {"fault modem gpsmask 501", to_mask},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        con("modem rx clear");
        con(c.fault);
        EXPECT_EQ(tcp->cmd("grsd=4"), "GRSD:,ERROR\r\n");
        EXPECT_EQ(rx(), concat(concat(k_enter, c.sent), k_exit));
        EXPECT_EQ(gps().substr(0, 5), "rf 0 ");
        // The same in the background.
        con("modem rx clear");
        EXPECT_EQ(tcp->cmd("grsd=2"), "GRSD:,OK\r\n");
        EXPECT_EQ(tcp->cmd("grsd=4"), "GRSD:,ERROR\r\n");
        EXPECT_EQ(rx(), concat(concat(k_enter, c.sent), k_exit));
        con("fault modem none");
    }
}

TEST_F(Grsd, RecordThatNeverComesFailsAfterFortySecondsWhileOthersRun)
{
    con("fault modem gpsnolog");
    con("time scale 50");
    auto other = svc->tcp();
    ASSERT_TRUE(other);
    int before = seen();
    EXPECT_EQ(tcp->cmd("grsd=2"), "GRSD:,OK\r\n");
    EXPECT_EQ(other->cmd("grsd?"), "GRSD:GPS Test,OK\r\n");
    ASSERT_TRUE(wait_seen(before + 1));
    EXPECT_EQ(other->cmd("ftmc=75,11,0,128,0,0"), "FTMC:0x4b,0x0b,0x00,0x80,0x00,0x00,OK\r\n");
    EXPECT_EQ(tcp->cmd("grsd=4", milliseconds(20000)), "GRSD:,ERROR\r\n");
    con("time scale 1");
    EXPECT_EQ(rx(), with_ping("010003"));
    EXPECT_EQ(gps().substr(0, 5), "rf 0 ");
}

} // namespace
