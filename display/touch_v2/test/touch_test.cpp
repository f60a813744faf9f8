#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/core.h"
#include "tmr/tmr.h"
#include "touch_v2/touch.h"

namespace {

std::vector<uint32_t> polled;  // the mode of each poll
std::vector<touch_event> delivered;
uint32_t start_id;
int secondary_calls;

int f_start(slnk*, uint32_t id)
{
    start_id = id;
    return 7;  // any non-zero is ready
}
void f_stop() {}
int f_poll(uint32_t mode, touch_event* e)
{
    polled.push_back(mode);
    *e = {1, 2, 1, 2, 1, TOUCH_CODE_CONTACT};
    return polled.size() % 2;  // every other poll has an event
}
int f_test_mode(touch_test_mode_rec*) { return 11; }
int f_secondary(touch_test_mode_rec*)
{
    secondary_calls++;
    return 1;
}
void cb(touch_event* e) { delivered.push_back(*e); }
void other_cb(touch_event*) {}

const touch_co linux_like = {f_start, f_stop, nullptr, nullptr, f_poll, nullptr, nullptr, nullptr, f_test_mode,
                             nullptr, nullptr};
const touch_co extra_like = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             f_secondary, nullptr};

struct TouchLayer : ::testing::Test {
    void SetUp() override
    {
        tmr_init();
        core_test_reset();
        touch_init();
        touch_co_attach(&linux_like, TOUCH_FLAG_POLL);
        touch_co_attach(&extra_like, TOUCH_FLAG_POLL);
        polled.clear();
        delivered.clear();
        secondary_calls = 0;
    }
    void TearDown() override
    {
        touch_stop_evt_hnd();
        core_test_reset();
    }
    // Runs the loop for about ms milliseconds.
    static void loop_for(int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            core_run_once(5);
    }
};

} // namespace

TEST_F(TouchLayer, SlotsMergeAndDeviceSelection)
{
    touch_test_mode_rec r = {};
    EXPECT_EQ(touch_test_mode(&r), 11);  // the first driver's slot stays
    EXPECT_EQ(touch_test_mode_secondary(&r), 1);
    EXPECT_EQ(secondary_calls, 1);
    for (int id : {3, 0, -1})
        touch_select(id);
    EXPECT_EQ(touch_start(), 1);
    EXPECT_EQ(start_id, 1u);
    touch_select(2);
    touch_start();
    EXPECT_EQ(start_id, 2u);
    EXPECT_EQ(touch_evt_attach(other_cb), nullptr);
    EXPECT_EQ(touch_evt_attach(cb), other_cb);
}

TEST_F(TouchLayer, OnePollChainAcrossStopAndStart)
{
    touch_evt_attach(cb);
    EXPECT_EQ(touch_start_evt_hnd(TOUCH_POLL_PRESSURE, 0), 1);
    EXPECT_EQ(touch_start_evt_hnd(TOUCH_POLL_DOWN, 0), 0);  // already on: unchanged
    loop_for(100);
    ASSERT_FALSE(polled.empty());
    for (uint32_t m : polled)
        EXPECT_EQ(m, TOUCH_POLL_PRESSURE);
    EXPECT_EQ(delivered.size(), (polled.size() + 1) / 2);
    // Stop and start at once with another mode: the scheduled poll goes on
    // with the new mode, and no second chain starts.
    touch_stop_evt_hnd();
    EXPECT_EQ(touch_start_evt_hnd(TOUCH_POLL_CONTACT, 0), 1);
    polled.clear();
    loop_for(300);
    ASSERT_GE(polled.size(), 3u);
    EXPECT_LE(polled.size(), 17u);  // one poll per 20 ms; two chains would give about 30
    for (uint32_t m : polled)
        EXPECT_EQ(m, TOUCH_POLL_CONTACT);
    touch_stop_evt_hnd();
    loop_for(50);
    polled.clear();
    loop_for(100);
    EXPECT_TRUE(polled.empty());
    // After a stop that the chain has seen, a start queues a new one.
    EXPECT_EQ(touch_start_evt_hnd(TOUCH_POLL_DOWN, 0), 1);
    loop_for(100);
    EXPECT_FALSE(polled.empty());
}
