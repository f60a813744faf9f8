/*
 * Arms real timers and checks which nodes fire, in what order and no sooner than asked. Callbacks
 * run on the timer thread and append to a log under a mutex; the test thread polls with a bounded
 * wait and then reads the log under the same lock. Firing times are checked as lower bounds, since
 * a busy machine can delay an expiry but must not bring it forward. Where real time or a real
 * command would get in the way, a changed copy of the os call table is attached for a moment.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"
#include "tmr/tmr.h"

namespace {

// Bounded wait for something the timer thread does.
template <class F>
bool wait_until(F done, uint32_t ms = 3000)
{
    // Gives up after ms rounds of at least 1 ms, so a lost expiry fails the test instead of
    // hanging it; the last look at done() decides.
    for (uint32_t i = 0; i < ms && !done(); i++)
        tmr_msleep(1);
    return done();
}

struct fired {
    tmr_lnk* node;
    uint32_t interval;
    uint64_t at;
};

std::mutex log_mx;
std::vector<fired> log_;

void record(tmr_lnk* p, uint32_t interval)
{
    std::lock_guard l(log_mx);
    log_.push_back({p, interval, tmr_get64()});
}

size_t fired_count()
{
    std::lock_guard l(log_mx);
    return log_.size();
}

struct TmrTest : ::testing::Test {
    tmr_lnk a{}, b{}, c{};
    void SetUp() override
    {
        tmr_init();
        std::lock_guard l(log_mx);
        log_.clear();
    }
    void TearDown() override
    {
        // The nodes die with the fixture, so none may stay queued. A null p_next means the node
        // was not added in this test; removing an expired one changes nothing.
        for (tmr_lnk* p : {&a, &b, &c})
            if (p->lnk.lnk.p_next)
                tmr_cb_rm(p);
    }
};

} // namespace

namespace {
timespec frozen_now;
int frozen_clock(clockid_t, timespec* ts)
{
    *ts = frozen_now;
    return 0;
}
} // namespace

TEST_F(TmrTest, SameDelayRunsLastArmedFirstAtOneExpiry)
{
    // Both armed at one instant: the seam's clock stands still meanwhile.
    static os_co frozen = *os_libc_co();
    frozen.clock_gettime = frozen_clock;
    // The standing time is read before the switch, while the call still reaches the real clock.
    // The attached table is static, so it outlives the test body.
    os_clock_gettime(CLOCK_MONOTONIC, &frozen_now);
    os_co_attach(&frozen);
    tmr_cb_add(&a, record, 20000);
    tmr_cb_add(&b, record, 20000);
    os_co_attach(nullptr);
    ASSERT_TRUE(wait_until([] { return fired_count() == 2; }));
    std::lock_guard l(log_mx);
    EXPECT_EQ(log_[0].node, &b);
    EXPECT_EQ(log_[1].node, &a);
    // One expiry: both see the interval the timer was armed for.
    EXPECT_EQ(log_[0].interval, 20000u);
    EXPECT_EQ(log_[1].interval, 20000u);
}

TEST_F(TmrTest, ShorterTimerFiresFirstAndTheOlderKeepsItsTime)
{
    const uint64_t t0 = tmr_get64();
    tmr_cb_add(&a, record, 150000);
    tmr_cb_add(&b, record, 20000);
    EXPECT_LE(tmr_cb_left(), 20000u);
    ASSERT_TRUE(wait_until([] { return fired_count() == 2; }));
    std::lock_guard l(log_mx);
    EXPECT_EQ(log_[0].node, &b);
    EXPECT_EQ(log_[1].node, &a);
    EXPECT_GE(log_[0].at - t0, 20000u);
    EXPECT_GE(log_[1].at - t0, 150000u);
}

TEST_F(TmrTest, CancelFirstMiddleLastAndExpired)
{
    const uint64_t t0 = tmr_get64();
    tmr_cb_add(&a, record, 30000);
    tmr_cb_add(&b, record, 60000);
    tmr_cb_add(&c, record, 90000);
    EXPECT_TRUE(tmr_cb_rm(&a));  // first: re-armed for b at its own time
    // Queued behind a, b ranked just the 30 ms it needed beyond a; more than that left shows that
    // a's unspent time was handed on to it.
    EXPECT_GT(tmr_cb_left(), 30000u);
    EXPECT_TRUE(tmr_cb_rm(&b));  // now first again
    ASSERT_TRUE(wait_until([] { return fired_count() == 1; }));
    {
        std::lock_guard l(log_mx);
        EXPECT_EQ(log_[0].node, &c);
        EXPECT_GE(log_[0].at - t0, 90000u);
    }
    EXPECT_EQ(tmr_cb_left(), 0u);
    EXPECT_FALSE(tmr_cb_rm(&c));  // expired: nothing changes
    EXPECT_FALSE(tmr_cb_rm(&a));  // removed twice
    tmr_cb_add(&a, record, 5000);
    tmr_cb_add(&b, record, 500000);
    tmr_cb_rm(&b);  // the last one disarms
    ASSERT_TRUE(wait_until([] { return fired_count() == 2; }));
    EXPECT_EQ(tmr_cb_left(), 0u);
    tmr_msleep(20);
    EXPECT_EQ(fired_count(), 2u);
}

namespace {
tmr_lnk periodic{};
std::atomic<int> periodic_runs;
void tick(tmr_lnk* p, uint32_t interval)
{
    record(p, interval);
    // The entry is recorded before the count goes up, so whoever sees the count reach 5 finds five
    // entries. The node can be armed from its own callback because it has left the queue and the
    // lock is free.
    if (++periodic_runs < 5)
        tmr_cb_add(p, tick, interval);
}
} // namespace

TEST_F(TmrTest, PeriodicSelfRearmKeepsItsPeriod)
{
    periodic_runs = 0;
    const uint64_t t0 = tmr_get64();
    tmr_cb_add(&periodic, tick, 10000);
    ASSERT_TRUE(wait_until([] { return periodic_runs == 5; }));
    std::lock_guard l(log_mx);
    ASSERT_EQ(log_.size(), 5u);
    uint64_t prev = t0;
    for (const auto& f : log_) {
        EXPECT_EQ(f.interval, 10000u);
        EXPECT_GE(f.at - prev, 9999u);  // tmr_get64 truncates to whole microseconds
        prev = f.at;
    }
}

TEST_F(TmrTest, OvertakenNotificationFiresNothing)
{
    tmr_internal_timeout_evt(0);  // empty queue
    // Five seconds is far enough off that the direct call below must find the deadline still ahead
    // and leave the node queued.
    tmr_cb_add(&a, record, 5000000);
    tmr_internal_timeout_evt(0);  // a is not due
    EXPECT_EQ(fired_count(), 0u);
    EXPECT_GT(tmr_cb_left(), 4000000u);
    tmr_cb_rm(&a);
    tmr_cb_add(&a, record, 2000);
    ASSERT_TRUE(wait_until([] { return fired_count() == 1; }));
}

TEST_F(TmrTest, CancelRacingTheExpiryNeverFiresALaterNode)
{
    // a is cancelled right around its expiry; b must still wait its own time.
    for (int i = 0; i < 40; i++) {
        const uint64_t t0 = tmr_get64();
        tmr_cb_add(&b, record, 4000);
        tmr_cb_add(&a, record, 1000);
        // Sweeps from 900 to 1090 us, so the requested cancel times lie on both sides of a's 1000
        // us.
        tmr_usleep(900 + 10 * (i % 20));
        tmr_cb_rm(&a);
        // b's own entry, wherever it is: a thread descheduled for 4 ms
        // between the two arms sees b fire first and a (armed late) after it.
        uint64_t b_at = 0;
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard l(log_mx);
            for (const fired& f : log_)
                if (f.node == &b) {
                    b_at = f.at;
                    return true;
                }
            return false;
        }));
        // Less than 4000 would mean that a's expiry had been spent on b.
        EXPECT_GE(b_at - t0, 4000u);
        std::lock_guard l(log_mx);
        log_.clear();
    }
}

TEST(TmrArithmetic, MicrosecondCountWrapsAt32Bits)
{
    // Each time is cut to whole microseconds before subtracting, so 1999 ns count as 1. In the
    // last row 4295 s + 467303 us - 500000 us is 4294967303 us, which is 2^32 + 7 and leaves 7 in
    // 32 bits.
    struct {
        timespec base, now;
        uint64_t us64;
        uint32_t us32;
    } cases[] = {
        {{100, 500000000}, {100, 500001999}, 1, 1},
        {{100, 900000000}, {101, 100000000}, 200000, 200000},  // microseconds borrow
        {{100, 0}, {100 + 4294, 967295000}, 0xFFFFFFFFull, 0xFFFFFFFFu},
        {{100, 0}, {100 + 4294, 967296000}, 0x100000000ull, 0},
        {{100, 500000000}, {100 + 4295, 467303000}, 0x100000007ull, 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tmr_get64_from(c.base, c.now), c.us64);
        EXPECT_EQ(tmr_get_from(c.base, c.now), c.us32);
    }
}

namespace {
// Does nothing, yet is needed: by default SIGUSR1 would end the process.
void on_sigusr1(int) {}
} // namespace

TEST(TmrSleep, SignalDoesNotShortenTheSleep)
{
    struct sigaction sa {};
    sa.sa_handler = on_sigusr1;  // no SA_RESTART: the sleep returns EINTR
    struct sigaction old {};
    sigaction(SIGUSR1, &sa, &old);
    pthread_t self = pthread_self();
    std::atomic<bool> done{false};
    std::thread pest([&] {
        while (!done) {
            pthread_kill(self, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    uint64_t t0 = tmr_get64();
    tmr_usleep(60000);
    uint64_t t1 = tmr_get64();
    tmr_msleep(40);
    uint64_t t2 = tmr_get64();
    done = true;
    // The sender is stopped before the old handler comes back; otherwise a late signal could meet
    // the default action.
    pest.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(t1 - t0, 60000u);
    EXPECT_GE(t2 - t1, 40000u);
}

namespace {
std::vector<std::string> commands;
// Notes the command instead of running it, so the test can compare its exact text.
int rec_system(const char* cmd)
{
    commands.emplace_back(cmd);
    return 0;
}
} // namespace

TEST(TmrKmsg, UnknownNotificationIsLogged)
{
    static os_co rec = *os_libc_co();
    rec.system = rec_system;
    commands.clear();
    os_co_attach(&rec);
    tmr_internal_timeout_evt(1);
    os_co_attach(nullptr);
    EXPECT_EQ(commands, std::vector<std::string>{"echo \"JUR: tmr_cb: Unknown signal received\" > /dev/kmsg"});
}

TEST(TmrDeathTest, BadArmingEndsTheProcess)
{
    // A zeroed node that was never queued is enough, as the argument checks come before the node
    // or the queue is touched.
    tmr_lnk n{};
    EXPECT_EXIT(tmr_cb_add(nullptr, record, 1), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(tmr_cb_add(&n, nullptr, 1), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(tmr_cb_add(&n, record, 0), ::testing::ExitedWithCode(1), "");
}
