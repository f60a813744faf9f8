// One thread waits on a monotonic deadline for the first node of the delta
// queue; that deadline plays the part of a one-shot timer: tmr_cb_set arms or
// disarms it, tmr_cb_left reads it.
#include "tmr/tmr.h"

#include <pthread.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "core/core_assert.h"
#include "os/os.h"

namespace {

constexpr uint64_t NS_PER_US = 1000;
constexpr uint64_t NS_PER_S = 1000000000;

// Zero point of tmr_get64, set by tmr_init, which therefore has to run first.
timespec tmr_clk_base;
std::once_flag tmr_once;

// Guards the queue, tm, tmr_armed and tmr_deadline_ns. A thread must not lock it twice, so
// callbacks run with it released.
pthread_mutex_t tmr_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t tmr_cond;
rlnk tmr_cb_head = {{&tmr_cb_head.lnk, &tmr_cb_head.lnk}, 0};
uint32_t tm;             // interval of the last arming
bool tmr_armed;
uint64_t tmr_deadline_ns;  // monotonic, valid while armed

void kmsg(const char* cmd) { (void)os_system(cmd); }

bool mono_ns(uint64_t* ns)
{
    timespec ts;
    if (os_clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return false;
    *ns = static_cast<uint64_t>(ts.tv_sec) * NS_PER_S + static_cast<uint64_t>(ts.tv_nsec);
    return true;
}

// Caller holds tmr_mutex.
void tmr_cb_set(uint32_t time_us)
{
    tm = time_us;
    tmr_armed = false;
    if (time_us) {
        uint64_t now;
        if (!mono_ns(&now)) {
            kmsg("echo \"JUR: tmr_cb: timer_settime failed\" > /dev/kmsg");
        } else {
            tmr_deadline_ns = now + time_us * NS_PER_US;
            tmr_armed = true;
        }
    }
    // Sent for disarming too: the thread may be waiting on the old deadline and must look again.
    pthread_cond_signal(&tmr_cond);
}

// Caller holds tmr_mutex.
uint32_t tmr_left_locked()
{
    uint64_t now;
    if (!tmr_armed || !mono_ns(&now) || now >= tmr_deadline_ns)
        return 0;
    // Round up, so a node is never treated as due before its deadline.
    return static_cast<uint32_t>((tmr_deadline_ns - now + NS_PER_US - 1) / NS_PER_US);
}

bool tmr_due_locked()
{
    uint64_t now;
    return tmr_armed && mono_ns(&now) && now >= tmr_deadline_ns;
}

rlnk* first() { return rlnk_first(&tmr_cb_head); }
bool queue_empty() { return first() == &tmr_cb_head; }

// One expiry. The due check makes a notification that a cancel or re-arm
// overtook a no-op.
void tmr_cb()
{
    // Only the timer thread gets here; never destroyed, as that thread outlives exit().
    static auto& due = *new std::vector<tmr_lnk*>;
    due.clear();
    pthread_mutex_lock(&tmr_mutex);
    if (!tmr_due_locked() || queue_empty()) {
        pthread_mutex_unlock(&tmr_mutex);
        return;
    }
    // Saved now, as arming for the next node below overwrites tm.
    const uint32_t interval_us = tm;
    tmr_armed = false;  // one-shot: it ran out
    // The first node is due, so no time is left; nodes that then rank 0 behind it share this
    // expiry and are taken in the same loop.
    rlnk_derank(&tmr_cb_head, 0);
    do {
        rlnk* p = first();
        rlnk_remove(&tmr_cb_head, p);
        due.push_back(reinterpret_cast<tmr_lnk*>(p));
    } while (!queue_empty() && first()->rank == 0);
    if (!queue_empty())
        tmr_cb_set(first()->rank);
    pthread_mutex_unlock(&tmr_mutex);

    // With the lock released, a callback can add or remove nodes, its own included. The reverse
    // order makes the last node taken from the queue run first.
    for (auto it = due.rbegin(); it != due.rend(); ++it)
        (*it)->cb(*it, interval_us);
}

void* tmr_thread(void*)
{
    pthread_mutex_lock(&tmr_mutex);
    for (;;) {
        if (!tmr_armed) {
            pthread_cond_wait(&tmr_cond, &tmr_mutex);
            continue;
        }
        uint64_t now;
        if (!mono_ns(&now)) {
            // Disarming sends the loop back to the untimed wait; left armed, it would spin and log
            // for as long as the clock fails.
            tmr_armed = false;
            kmsg("echo \"JUR: tmr_cb: timer_settime failed\" > /dev/kmsg");
            continue;
        }
        if (now < tmr_deadline_ns) {
            timespec abs;
            abs.tv_sec = static_cast<time_t>(tmr_deadline_ns / NS_PER_S);
            abs.tv_nsec = static_cast<long>(tmr_deadline_ns % NS_PER_S);
            os_cond_timedwait(&tmr_cond, &tmr_mutex, &abs);
            // Whatever ended the wait, the flag and the clock are read again, as the deadline may
            // have moved meanwhile.
            continue;
        }
        // tmr_cb takes the lock itself and checks the deadline again, since a cancel can slip in
        // here.
        pthread_mutex_unlock(&tmr_mutex);
        tmr_internal_timeout_evt(0);
        pthread_mutex_lock(&tmr_mutex);
    }
    return nullptr;
}

int sleep_full(timespec req)
{
    timespec rem;
    // A signal cuts the sleep short and leaves the unslept time in rem, which becomes the next
    // request.
    while (os_nanosleep(&req, &rem) != 0 && errno == EINTR)
        req = rem;
    return 0;
}

} // namespace

uint64_t tmr_get64_from(const timespec& base, const timespec& now)
{
    // Signed, because the microsecond part can go below zero: from 100.9 s to 101.1 s it is
    // 1000000 + (100000 - 900000) = 200000.
    const int64_t us = (static_cast<int64_t>(now.tv_sec) - base.tv_sec) * 1000000 +
                       (now.tv_nsec / 1000 - base.tv_nsec / 1000);
    return static_cast<uint64_t>(us);
}

uint32_t tmr_get_from(const timespec& base, const timespec& now)
{
    return static_cast<uint32_t>(tmr_get64_from(base, now));
}

void tmr_init()
{
    std::call_once(tmr_once, [] {
        os_clock_gettime(CLOCK_MONOTONIC, &tmr_clk_base);
        tmr_cb_init();
    });
}

uint64_t tmr_get64()
{
    timespec now{};
    os_clock_gettime(CLOCK_MONOTONIC, &now);
    return tmr_get64_from(tmr_clk_base, now);
}

uint32_t tmr_get()
{
    return static_cast<uint32_t>(tmr_get64());
}

int tmr_usleep(uint32_t us)
{
    return sleep_full({static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000});
}

int tmr_msleep(uint32_t ms)
{
    return sleep_full({static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000});
}

void tmr_cb_init()
{
    // One timer thread per process, however often this runs.
    static std::once_flag thread_once;
    std::call_once(thread_once, [] {
        // The condition variable must be ready before the thread can wait on it and before
        // tmr_cb_set signals it.
        os_cond_init(&tmr_cond);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t th;
        if (pthread_create(&th, &attr, tmr_thread, nullptr) != 0)
            kmsg("echo \"JUR: tmr_cb: timer_create failed\" > /dev/kmsg");
        pthread_attr_destroy(&attr);
    });
    // Runs on every call, not just the first: the queue head is reset and the timer disarmed.
    pthread_mutex_lock(&tmr_mutex);
    rlnk_init(&tmr_cb_head, 0);
    tmr_cb_set(0);
    pthread_mutex_unlock(&tmr_mutex);
}

void tmr_cb_add(tmr_lnk* p_lnk, tmr_cb_fn cb, uint32_t time_us)
{
    FYX_ASSERT(p_lnk != nullptr);
    FYX_ASSERT(cb != nullptr);
    FYX_ASSERT(time_us != 0);
    p_lnk->lnk.rank = time_us;
    p_lnk->cb = cb;
    pthread_mutex_lock(&tmr_mutex);
    // Brings the queued ranks up to the present, so that they and the new time_us count from the
    // same moment.
    rlnk_derank(&tmr_cb_head, tmr_left_locked());
    rlnk_insert(&tmr_cb_head, &p_lnk->lnk);
    // A new first node moves the deadline; behind another node the running deadline still holds.
    if (first() == &p_lnk->lnk)
        tmr_cb_set(time_us);
    pthread_mutex_unlock(&tmr_mutex);
}

bool tmr_cb_rm(tmr_lnk* p_lnk)
{
    FYX_ASSERT(p_lnk);
    pthread_mutex_lock(&tmr_mutex);
    // A node linked to itself is out of the queue, as after its expiry or an earlier removal.
    const bool pending = p_lnk->lnk.lnk.p_next != &p_lnk->lnk.lnk;
    rlnk_derank(&tmr_cb_head, tmr_left_locked());
    // Must be asked before the removal unlinks the node.
    const bool was_first = first() == &p_lnk->lnk;
    rlnk* p_next = rlnk_remove(&tmr_cb_head, &p_lnk->lnk);
    if (was_first)
        tmr_cb_set(p_next->rank);  // the head's rank 0 disarms
    pthread_mutex_unlock(&tmr_mutex);
    return pending;
}

uint32_t tmr_cb_left()
{
    pthread_mutex_lock(&tmr_mutex);
    uint32_t left = tmr_left_locked();
    pthread_mutex_unlock(&tmr_mutex);
    return left;
}

void tmr_internal_timeout_evt(int value)
{
    if (value == 0)
        tmr_cb();
    else
        kmsg("echo \"JUR: tmr_cb: Unknown signal received\" > /dev/kmsg");
}
