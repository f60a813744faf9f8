// The MHL commands through the parser against a capture client and a fake
// bridge driver that records the switches: answers, the key hold, and the
// timed switch on the timer thread.
#include "f_mhl/f_mhl.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dcp/test/dcp_capture.h"
#include "kbd/kbd.h"
#include "mhl/mhl.h"
#include "tmr/tmr.h"

namespace {

using std::chrono::milliseconds;

std::vector<int> switches;
int sw(int on)
{
    switches.push_back(on);
    return 1;
}
void nothing() {}
int zero(uint32_t*) { return 0; }
int ddc(uint32_t* r)
{
    *r = 1;
    return 1;
}
int id(uint8_t* i, uint8_t* r)
{
    *i = 0x86;
    *r = 1;
    return 1;
}
const mhl_co fake = {sw, nothing, nothing, zero, zero, zero, ddc, nullptr, nullptr, id};

// Another key user, to see the hold.
std::vector<uint16_t> other_keys;
kbd_subscriber other;
int other_cb(uint16_t sc, uint32_t)
{
    other_keys.push_back(sc);
    return 0;
}

class FMhl : public ::testing::Test {
protected:
    dcp_capture cap{"|"};
    void SetUp() override
    {
        switches.clear();
        other_keys.clear();
        tmr_init();
        dcp_init();
        dcp_case_set(0);
        f_mhl_init();
        mhl_init();
        mhl_co_attach(&fake);
        cap.add();
    }
    void TearDown() override
    {
        run("mhls=0");
        cap.rem();
        mhl_init();
    }
    std::string run(const std::string& line)
    {
        return cap.answer(line);
    }
};

TEST_F(FMhl, Answers)
{
    const struct {
        const char* line;
        const char* answer;
    } cases[] = {
        {"mhls=4", "MHLS:|SYNTAX"},
        {"mhls=3,1000", "MHLS:|SYNTAX"},
        {"mhls=1,100", "MHLS:|SYNTAX"},
        {"mhls=2,99", "MHLS:|ERROR"},
        {"mhls", "MHLS:|SYNTAX"},
        {"mhlr", "MHLR:0|ERROR"},
        {"mhlt=2", "MHLT:0x86,0x1|OK"},
        {"mhlt=3", "MHLT:1|OK"},
        {"mhlt=5", "MHLT:0|ERROR"},
        {"mhlt=6", "MHLT:0|ERROR"},  // an empty slot
        {"mhlt=0x102", "MHLT:0x86,0x1|OK"},  // the low 8 bits
        {"mhlt=1", "MHLT: |SYNTAX"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.line), c.answer) << c.line;
    EXPECT_TRUE(switches.empty());
    EXPECT_FALSE(f_mhl_pending());
}

TEST_F(FMhl, KeyHoldTakesTheVolumeKeysOnly)
{
    kbd_evt_attach(&other, other_cb);
    EXPECT_EQ(run("mhls=1"), "MHLS:|OK");
    EXPECT_EQ(run("mhls=1"), "MHLS:|OK");  // attached once
    EXPECT_TRUE(f_mhl_keys_on());
    kbd_evt_disp(115, KBD_PRESSED);
    kbd_evt_disp(115, KBD_RELEASED);
    kbd_evt_disp(114, KBD_PRESSED);
    kbd_evt_disp(116, KBD_PRESSED);
    EXPECT_EQ(switches, (std::vector<int>{1, 1, 0}));
    EXPECT_TRUE(other_keys.empty());
    EXPECT_EQ(run("mhls=0"), "MHLS:|OK");
    kbd_evt_disp(115, KBD_PRESSED);
    EXPECT_EQ(switches.size(), 3u);
    EXPECT_EQ(other_keys, std::vector<uint16_t>{115});
    kbd_evt_detach(&other);
}

TEST_F(FMhl, TimedSwitchIsATimerOfItsOwn)
{
    EXPECT_EQ(run("mhls=2,300"), "MHLS:|OK");
    EXPECT_EQ(run("mhls=2,50"), "MHLS:|ERROR");
    EXPECT_EQ(run("mhls=2,5000"), "MHLS:|OK");  // pending: ignored
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_EQ(switches, std::vector<int>{1});
    EXPECT_TRUE(f_mhl_pending());
    for (int i = 0; i < 50 && f_mhl_pending(); ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(switches, (std::vector<int>{1, 0}));
    EXPECT_FALSE(f_mhl_pending());
}

// The longest period is beyond the timer's 32-bit microseconds: the switch
// back waits in steps, and nothing else is left waiting. In a child, as
// the switch stays pending for weeks.
TEST_F(FMhl, LongestPeriodWaitsInSteps)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok = run("mhls=2,4294967295") == "MHLS:|OK";
            std::this_thread::sleep_for(milliseconds(200));
            ok = ok && switches == std::vector<int>{1} && f_mhl_pending();
            uint32_t left = tmr_cb_left();
            ok = ok && left > (1u << 30) && left <= (1u << 31);
            ok = ok && run("mhls=2,50") == "MHLS:|ERROR" && run("mhls=3") == "MHLS:|OK";
            std::this_thread::sleep_for(milliseconds(200));
            ok = ok && switches == std::vector<int>{1};
            std::fprintf(stderr, "left %u switches %zu\n", left, switches.size());
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
