/*
 * Checks the event loop: deferred calls, read callbacks, removal across threads and start-up.
 * Callbacks append tags to the shared events list, and tests compare its contents and order. Most
 * tests run the loop one pass at a time with core_run_once on their own thread; loop_thread runs
 * it beside them where the case needs a second thread. CoreTest resets the loop before and after a
 * test, so the first core_run_once starts it again. Checks that end the process, or may run once
 * per process, happen in a child.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/core.h"
#include "dcp/dcp.h"
#include "os/os.h"
#include "rev/rev.h"
#include "tmr/tmr.h"

namespace {

std::mutex ev_mx;
std::vector<std::string> events;

void note(const std::string& e)
{
    std::lock_guard l(ev_mx);
    events.push_back(e);
}

std::vector<std::string> seen()
{
    std::lock_guard l(ev_mx);
    return events;
}

void dfc_note(uintptr_t tag, uintptr_t) { note("dfc" + std::to_string(tag)); }

// A client on a pipe that stays readable until drained.
struct pipe_client {
    int fds[2] = {-1, -1};
    core_rcc rcc{};
    explicit pipe_client(core_fn cb, uintptr_t tag)
    {
        EXPECT_EQ(os_pipe(fds), 0);
        rcc.fd = fds[0];
        rcc.cb = cb;
        rcc.arg1 = tag;
        rcc.arg2 = reinterpret_cast<uintptr_t>(this);
    }
    ~pipe_client()
    {
        // Closes the descriptors but does not unregister: remove the client before another pass
        // walks the list. Negative numbers are skipped, so a test that has closed one itself
        // stores a negative value.
        for (int fd : fds)
            if (fd >= 0)
                os_close(fd);
    }
    void make_readable() { EXPECT_EQ(os_write(fds[1], "r", 1), 1); }
};

void rcc_note(uintptr_t tag, uintptr_t) { note("rcc" + std::to_string(tag)); }

template <class F>
bool pump_until(F done, int passes = 200)
{
    // At most 200 passes by default, waiting up to 10 ms each, so a condition that stays false
    // gives up after about 2 seconds.
    for (int i = 0; i < passes && !done(); i++)
        core_run_once(10);
    return done();
}

struct CoreTest : ::testing::Test {
    void SetUp() override
    {
        tmr_init();
        core_test_reset();
        std::lock_guard l(ev_mx);
        events.clear();
    }
    void TearDown() override { core_test_reset(); }
};

} // namespace

TEST_F(CoreTest, CallsQueuedBeforeStartRunOnceBeforeAnyClient)
{
    pipe_client c(rcc_note, 1);
    c.make_readable();
    core_add_rd_cb_client(&c.rcc);
    core_dfc(dfc_note, 1, 0, 0);
    core_dfc(dfc_note, 2, 0, 5000000);  // delay ignored before start
    core_dfc(dfc_note, 3, 0, 0);
    EXPECT_TRUE(seen().empty());
    // The loop starts here and empties the call queue before its first poll, hence the three calls
    // ahead of the client that was ready all along.
    ASSERT_EQ(core_run_once(1000), 0);
    EXPECT_EQ(seen(), (std::vector<std::string>{"dfc1", "dfc2", "dfc3", "rcc1"}));
    core_rm_rd_cb_client(&c.rcc);
    core_run_once(20);
    EXPECT_EQ(seen().size(), 4u);
}

TEST_F(CoreTest, CallsFromOtherThreadsRunInQueueOrder)
{
    ASSERT_EQ(core_run_once(0), 0);
    constexpr int N = 200;
    auto producer = [](uintptr_t base) {
        for (int i = 0; i < N; i++)
            core_dfc(dfc_note, base + i, 0, 0);
    };
    std::thread t1(producer, 1000), t2(producer, 2000);
    t1.join();
    t2.join();
    std::thread(producer, 3000).join();  // strictly after both
    ASSERT_TRUE(pump_until([] { return seen().size() == 3 * N; }));
    auto ev = seen();
    int last1 = -1, last2 = -1, first3 = -1;
    for (int i = 0; i < static_cast<int>(ev.size()); i++) {
        int v = std::stoi(ev[i].substr(3));
        if (v < 2000) {
            // t1 and t2 may interleave, so order is checked per thread: tags 1000 to 1199 must
            // rise by one, and so must 2000 to 2199. Storing the real value afterwards keeps one
            // gap from failing the rest.
            EXPECT_EQ(v - 1000, ++last1);
            last1 = v - 1000;
        } else if (v < 3000) {
            EXPECT_EQ(v - 2000, ++last2);
            last2 = v - 2000;
        } else if (first3 < 0) {
            first3 = i;
        }
    }
    EXPECT_EQ(first3, 2 * N);
}

namespace {
std::atomic<int> requeues;
void requeue(uintptr_t, uintptr_t)
{
    if (++requeues < 3)
        core_dfc(requeue, 0, 0, 0);
}
} // namespace

TEST_F(CoreTest, CallQueuedFromACallRunsInTheSameDrain)
{
    ASSERT_EQ(core_run_once(0), 0);
    requeues = 0;
    core_dfc(requeue, 0, 0, 0);
    // A single pass must reach 3, since the drain goes on until the queue is empty, calls added
    // meanwhile included.
    core_run_once(1000);
    EXPECT_EQ(requeues, 3);
}

namespace {
std::atomic<uint64_t> ran_at;
std::thread::id ran_on;
void stamp(uintptr_t, uintptr_t)
{
    // Stored before ran_at, so a reader that sees ran_at set also sees the thread id.
    ran_on = std::this_thread::get_id();
    ran_at = tmr_get64();
}
} // namespace

TEST_F(CoreTest, DelayedCallRunsOnTheLoopAfterItsDelay)
{
    ASSERT_EQ(core_run_once(0), 0);
    ran_at = 0;
    const uint64_t t0 = tmr_get64();
    core_dfc(stamp, 0, 0, 30000);
    core_run_once(5);
    EXPECT_EQ(ran_at, 0u);
    ASSERT_TRUE(pump_until([] { return ran_at != 0; }));
    EXPECT_GE(ran_at - t0, 30000u);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

namespace {
// Runs the loop on a thread of its own, in long passes, until stopped.
struct loop_thread {
    std::atomic<bool> stop{false};
    std::thread th;
    loop_thread()
    {
        // Starts the loop before the thread exists, so a call queued right after construction
        // wakes it through the pipe.
        core_run_once(0);
        th = std::thread([this] {
            while (!stop)
                core_run_once(5000);
        });
    }
    ~loop_thread()
    {
        // Set before the wake-up call; the other way round the thread could wake, find stop still
        // false and sleep up to 5 s more.
        stop = true;
        core_dfc([](uintptr_t, uintptr_t) {}, 0, 0, 0);  // wake the pass
        th.join();
    }
};
} // namespace

TEST_F(CoreTest, ClientAddedFromAnotherThreadIsWatchedAtOnce)
{
    pipe_client c(rcc_note, 7);
    c.make_readable();
    c.rcc.cb = [](uintptr_t, uintptr_t self) {
        auto* pc = reinterpret_cast<pipe_client*>(self);
        char b;
        os_read(pc->fds[0], &b, 1);
        note("rcc7");
    };
    loop_thread loop;
    tmr_msleep(20);  // the loop is asleep in a 5 s pass
    core_add_rd_cb_client(&c.rcc);
    bool ok = false;
    // Gives up after about 2 s, sooner than the 5 s pass would end by itself, so success needs the
    // wake-up sent by the add.
    for (int i = 0; i < 2000 && !ok; i++) {
        ok = !seen().empty();
        tmr_msleep(1);
    }
    EXPECT_TRUE(ok);
    core_rm_rd_cb_client(&c.rcc);
}

namespace {
std::atomic<bool> removed;
std::atomic<int> late_calls, calls;
void busy_cb(uintptr_t, uintptr_t)
{
    if (removed)
        late_calls++;
    calls++;
    tmr_usleep(200);  // widen the window for a removal to overlap a call
    if (removed)
        late_calls++;  // still running after the removal returned
}
} // namespace

TEST_F(CoreTest, ClientRemovedFromAnotherThreadIsNeverCalledAfterwards)
{
    for (int round = 0; round < 20; round++) {
        pipe_client c(busy_cb, 0);
        c.make_readable();  // never drained: ready on every pass
        removed = false;
        late_calls = calls = 0;
        core_add_rd_cb_client(&c.rcc);
        {
            // The inner scope joins the loop thread before the counters are judged and before c
            // closes its pipe.
            loop_thread loop;
            for (int i = 0; i < 2000 && calls < 3; i++)
                tmr_usleep(100);
            core_rm_rd_cb_client(&c.rcc);
            // Set after the removal has returned, so a callback that sees it true is one that
            // should no longer run.
            removed = true;
            tmr_msleep(2);
        }
        EXPECT_GE(calls, 3);
        EXPECT_EQ(late_calls, 0);
    }
}

namespace {
pipe_client* victim;
void remover_cb(uintptr_t, uintptr_t)
{
    note("rcc1");
    core_rm_rd_cb_client(&victim->rcc);
}
// The tty pattern: drop out and come back from inside the own callback.
void rejoin_cb(uintptr_t, uintptr_t self)
{
    auto* pc = reinterpret_cast<pipe_client*>(self);
    note("rcc3");
    // This runs on the loop thread, where the removal does not wait for a running callback;
    // waiting for its own would not end.
    core_rm_rd_cb_client(&pc->rcc);
    core_add_rd_cb_client(&pc->rcc);
}
} // namespace

TEST_F(CoreTest, ClientRemovedInsideACallbackIsNotCalledInThatPass)
{
    pipe_client a(remover_cb, 1), b(rcc_note, 2), t(rejoin_cb, 3);
    victim = &b;
    a.make_readable();
    b.make_readable();
    t.make_readable();
    core_add_rd_cb_client(&a.rcc);
    core_add_rd_cb_client(&b.rcc);
    core_add_rd_cb_client(&t.rcc);
    // All three are ready in the same poll. remover_cb unlists b before its turn, so it is
    // skipped, and t, though back on the list, is called once because the set of a pass is fixed
    // beforehand.
    ASSERT_EQ(core_run_once(1000), 0);
    EXPECT_EQ(seen(), (std::vector<std::string>{"rcc1", "rcc3"}));
    core_rm_rd_cb_client(&a.rcc);
    core_run_once(1000);
    EXPECT_EQ(seen(), (std::vector<std::string>{"rcc1", "rcc3", "rcc3"}));
}

TEST_F(CoreTest, ClientAddedTwiceIsOneClient)
{
    // In a child bounded by an alarm: a list turned into a cycle would hang.
    auto child = [] {
        alarm(5);
        pipe_client c(rcc_note, 1);
        c.make_readable();
        core_add_rd_cb_client(&c.rcc);
        core_add_rd_cb_client(&c.rcc);
        core_run_once(1000);
        core_rm_rd_cb_client(&c.rcc);
        core_run_once(0);
        _exit(seen() == std::vector<std::string>{"rcc1"} ? 0 : 2);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(CoreTest, InvalidDescriptorIsSkippedNotSpunOn)
{
    ASSERT_EQ(core_run_once(0), 0);  // the wake pipe must not reuse the number
    pipe_client c(rcc_note, 1);
    core_add_rd_cb_client(&c.rcc);
    os_close(c.fds[0]);
    c.fds[0] = -2;  // stale number left in the client on purpose
    // Drains the wake-up byte of the add and puts the closed descriptor on the skip list; poll
    // reports it at once, so the next pass would otherwise not wait.
    core_run_once(0);
    const uint64_t t0 = tmr_get64();
    core_run_once(50);  // must really wait: the bad descriptor is out
    EXPECT_GE(tmr_get64() - t0, 40000u);
    EXPECT_TRUE(seen().empty());
    core_rm_rd_cb_client(&c.rcc);
}

TEST_F(CoreTest, HighDescriptorIsServed)
{
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < 1100 && rl.rlim_max >= 1100) {
        rl.rlim_cur = 1100;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    pipe_client c(rcc_note, 9);
    // Asks for the lowest free number from 1024 up, beyond the usual FD_SETSIZE limit of select;
    // poll has no such limit.
    int high = os_fcntl(c.fds[0], F_DUPFD, 1024);
    if (high < 0)
        GTEST_SKIP() << "no descriptor above 1023 here";
    os_close(c.fds[0]);
    c.fds[0] = high;
    c.rcc.fd = high;
    c.make_readable();
    core_add_rd_cb_client(&c.rcc);
    ASSERT_EQ(core_run_once(1000), 0);
    EXPECT_EQ(seen(), std::vector<std::string>{"rcc9"});
    core_rm_rd_cb_client(&c.rcc);
}

namespace {
int no_pipe(int*) { return -1; }
} // namespace

TEST_F(CoreTest, NoWakeUpPipeMeansTheLoopDoesNotStart)
{
    static os_co co = *os_libc_co();
    co.pipe = no_pipe;
    os_co_attach(&co);
    int once = core_run_once(0);
    // Returns just because there is no pipe; a started loop would keep this call for good.
    int start = core_start();
    os_co_attach(nullptr);
    EXPECT_EQ(once, -1);
    EXPECT_EQ(start, -1);
}

// In a child process: core_init registers the rev command table once per process.
TEST(CoreInitTest, AddsTheThreeRevisionEntries)
{
    auto child = [] {
        dcp_init();  // as main does before core_init
        core_init("@(#) s_jur_olvane_brantle_0_35_6");
        // Entries are listed newest first, the reverse of the order in core_init. ok keeps a null
        // p from being read.
        const rev_item* p = rev_first();
        bool ok = p && std::string(p->id) == "bld_time" && p->txt == std::string(core_build_time());
        p = ok ? rev_next(p) : nullptr;
        ok = ok && p && std::string(p->id) == "bld_date" && p->txt == std::string(core_build_date());
        p = ok ? rev_next(p) : nullptr;
        ok = ok && p && std::string(p->id) == "qarn_rev" &&
             std::string(p->txt) == "@(#) s_jur_olvane_brantle_0_35_6" && !rev_next(p);
        _exit(ok ? 0 : 2);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST(CoreBuild, StampHasTheCompilerShape)
{
    EXPECT_EQ(strlen(core_build_date()), 11u);  // "Oct  1 2014"
    EXPECT_EQ(strlen(core_build_time()), 8u);   // "19:57:37"
}

TEST(CoreDeathTest, MissingArgumentsEndTheProcess)
{
    // Passes the null pointer check and trips on the missing callback.
    core_rcc no_cb{};
    EXPECT_EXIT(core_dfc(nullptr, 0, 0, 0), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(core_add_rd_cb_client(nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(core_add_rd_cb_client(&no_cb), ::testing::ExitedWithCode(1), "");
}
