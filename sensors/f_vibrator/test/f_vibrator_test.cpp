// vibt's worker against a sample source and configuration that exist only
// here: its lines reach the client of the latest vibt from the worker
// thread, its results the result file, and every way out leaves it idle.
#include "f_vibrator/f_vibrator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dcp/test/dcp_capture.h"
#include "emu/test/emu_fixture.h"
#include "os/os.h"
#include "vibrator/vibrator.h"

namespace {

using namespace std::chrono_literals;

struct rec {
    float ch[4];
};

std::mutex calls_mu;
std::vector<std::string> calls;

void note(const std::string& c)
{
    std::lock_guard<std::mutex> g(calls_mu);
    calls.push_back(c);
}

const vibrator_co_t fake_co = {
    [] { note("start"); return 0; },
    [] { note("stop"); return 0; },
    [](uint8_t, int32_t) { return 0; },
    [](uint8_t, int32_t l) { note("start " + std::to_string(l)); return 0; },
    [](uint8_t, int32_t, uint16_t, uint16_t) { return 0; },
    [] { return static_cast<uint32_t>(sizeof(rec)); },
    [](const void* b, uint32_t i, uint32_t c) { return static_cast<const rec*>(b)[i].ch[c]; },
    [](void* b, uint32_t i, uint32_t c, float v) { static_cast<rec*>(b)[i].ch[c] = v; },
    [](uint32_t count, uint32_t, int32_t, void* b) {
        // 46.875 Hz at 1 ms: entry 12 of 256, answered as bin 13.
        for (uint32_t i = 0; i < count; i++)
            for (uint32_t c = 0; c < 4; c++)
                static_cast<rec*>(b)[i].ch[c] = static_cast<float>(100 * std::sin(2 * M_PI * 46.875 * i / 1000.0));
        return 1;
    },
};

// A sampled peak of 99.5: a swing of 199.
const std::string LINE = "VIBT:v=1000, freq=50.781250, amplX=0.997497, amplY=0.997497, amplZ=0.997497\n,";

class FVibrator : public ::testing::Test {
protected:
    vibm_cfg_t cfg{0, 1, 1000, 256, 1};
    dcp_capture a{",", "a"};
    dcp_capture b{",", "b"};

    void SetUp() override
    {
        ASSERT_EQ(emu_test_attach(), 0);
        calls.clear();
        dcp_init();
        dcp_case_set(0);
        vibrator_init();
        vibrator_co_attach(&fake_co);
        vibr_measure_set_cfg(&cfg);
        f_vibrator_init();
        a.add();
        b.add();
    }
    void TearDown() override
    {
        f_vibrator_exit();
        a.rem();
        b.rem();
        vibr_measure_set_cfg(nullptr);
        vibrator_init();
        emu_detach();
    }
    static std::string run(dcp_capture& c, const std::string& line) { return c.answer(line); }
    static std::string take(dcp_capture& c) { return c.take(); }
    static std::string result_file()
    {
        std::string s;
        FILE* f = os_fopen(VIBT_RESULT_FILE, "r");
        if (!f)
            return "(none)";
        char buf[256];
        while (fgets(buf, sizeof buf, f))
            s += buf;
        fclose(f);
        return s;
    }
    static bool wait_for(const std::function<bool()>& ok)
    {
        for (int i = 0; i < 300; i++) {
            if (ok())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

TEST_F(FVibrator, LoopAnswersTheLatestClientFromItsThread)
{
    EXPECT_EQ(run(a, "vibt=2,1000"), "OK");
    ASSERT_TRUE(wait_for([&] { return take(a) == LINE; }));
    // Another client's vibt takes the lines over.
    EXPECT_EQ(run(b, "vibt=4"),
              "VIBT:freq=50.781250      amplX=0.997497       amplY=0.997497       amplZ=0.997497,OK");
    take(a);
    ASSERT_TRUE(wait_for([&] { return take(b) == LINE; }));
    EXPECT_EQ(take(a), "");
    EXPECT_EQ(run(a, "vibt=1"), "ERROR");
    EXPECT_EQ(run(b, "vibt=3"), "OK");
    const std::string file = result_file();
    const std::string want = "v=1000, freq=50.781250, amplX=0.997497, amplY=0.997497, amplZ=0.997497\n";
    ASSERT_GE(file.size(), 2 * want.size());
    EXPECT_EQ(file.substr(0, 2 * want.size()), want + want);
    // Stopped: nothing more arrives, the motor was run and stopped each cycle.
    take(b);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(take(a) + take(b), "");
    std::lock_guard<std::mutex> g(calls_mu);
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "start 1000");
    EXPECT_EQ(calls[1], "stop");
}

TEST_F(FVibrator, SinglePassAnswersOnceAndGoesIdle)
{
    // No level: the level now set.
    EXPECT_EQ(run(a, "vibt=1"), "OK");
    EXPECT_EQ(run(a, "vibt=3"), "ERROR");  // only a loop is stopped
    const std::string line = "VIBT:v=-1, freq=50.781250, amplX=0.997497, amplY=0.997497, amplZ=0.997497\n,";
    ASSERT_TRUE(wait_for([&] { return take(a) == line; }));
    ASSERT_TRUE(wait_for([&] { return run(a, "vibt=1") == "OK"; }));  // idle again
    ASSERT_TRUE(wait_for([&] { return run(a, "vibt=2") == "OK"; }));
    EXPECT_EQ(run(a, "vibt=3"), "OK");
    EXPECT_EQ(calls.front(), "start");
}

TEST_F(FVibrator, FailedCyclesAnswerTheFailureAndTheLoopGoesOn)
{
    cfg.sample_count = 149;
    EXPECT_EQ(run(a, "vibt=2,10"), "OK");
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> g(a.mu);
        return a.wire == "VIBT:viberator test FAILED!\n,VIBT:viberator test FAILED!\n,";
    }));
    EXPECT_EQ(run(a, "vibt=3"), "OK");
    EXPECT_EQ(result_file(), "");
}

TEST_F(FVibrator, WorkersThatCannotPrepareEndAndLeaveTheStateSound)
{
    // A result file that does not open: the single pass ends idle.
    ASSERT_EQ(os_rmdir("/system/fyxdebug"), 0);
    EXPECT_EQ(run(a, "vibt=1"), "OK");
    ASSERT_TRUE(wait_for([&] { return run(a, "vibt=1") == "OK"; }));
    // A loop that ended by itself is still stopped (and joined) by vibt=3.
    ASSERT_TRUE(wait_for([&] { return run(a, "vibt=2") == "OK"; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(run(a, "vibt=3"), "OK");
    EXPECT_EQ(run(a, "vibt=3"), "ERROR");
    ASSERT_EQ(os_mkdir("/system/fyxdebug", 0755), 0);
    EXPECT_EQ(take(a), "");
    EXPECT_TRUE(calls.empty());
}

}  // namespace
