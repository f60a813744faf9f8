// The hysteresis timer: one detached thread at a time, waiting on the
// monotonic clock through the seam. A cancel wakes it; a generation number
// tells a thread whether it is still the current timer, so a cancelled or
// replaced one calls nothing.
#define MODRELAY_SRC "modrelay_sglte_timer"

#include <cerrno>
#include <ctime>

#include "modrelay/modrelay.h"
#include "modrelay/modrelay_sglte.h"
#include "os/os.h"

namespace {

// Under modrelay_timers.mutex, with modrelay_timers.cond for start and cancel.
struct pending_timer {
    uint64_t gen;     // of the current timer; 0 none
    // Incremented before use, so the first timer gets 1 and 0 stays free to mean none.
    uint64_t next_gen;
    int seconds;
    modrelay_timer_cb cb;
};
pending_timer g_timer;

constexpr int k_start_wait_ms = 10000;

timespec deadline_in_ms(long long ms)
{
    timespec at{};
    os_clock_gettime(CLOCK_MONOTONIC, &at);
    // With 700000000 ns on the clock and ms = 1500, ns is 1200000000: two seconds are added in all
    // and tv_nsec becomes 200000000.
    long long ns = at.tv_nsec + (ms % 1000) * 1000000;
    at.tv_sec += static_cast<time_t>(ms / 1000 + ns / 1000000000);
    at.tv_nsec = static_cast<long>(ns % 1000000000);
    return at;
}

void* timer_thread(void* arg)
{
    auto gen = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(arg));
    modrelay_timer_block& t = modrelay_timers;
    pthread_mutex_lock(&t.mutex);
    t.started = 1;
    pthread_cond_broadcast(&t.cond);
    MR_INFO("Hystersis timer created with duration of %d seconds", g_timer.seconds);
    timespec at = deadline_in_ms(static_cast<long long>(g_timer.seconds) * 1000);
    bool expired = false;
    // The deadline is absolute, so a wakeup meant for another waiter does not lengthen the wait.
    while (g_timer.gen == gen && !expired)
        expired = os_cond_timedwait(&t.cond, &t.mutex, &at) == ETIMEDOUT;
    modrelay_timer_cb cb = nullptr;
    // Expiry and cancel can meet; whichever gets the mutex first settles it. The timer is cleared
    // before the callback, so a new one can be created from then on.
    if (g_timer.gen == gen) {
        cb = g_timer.cb;
        g_timer.gen = 0;
        g_timer.cb = nullptr;
        t.thread = pthread_t{};
    }
    pthread_mutex_unlock(&t.mutex);
    // Called with the mutex released, since a callback that creates or cancels a timer locks it
    // again.
    if (cb) {
        MR_INFO("%s\n", "Hystersis timer expired,calling timer callback function");
        cb();
    } else {
        MR_INFO("%s\n", "Hystersis timer cancelled");
    }
    return nullptr;
}

} // namespace

void modrelay_create_timer(int seconds, modrelay_timer_cb cb)
{
    modrelay_timer_block& t = modrelay_timers;
    pthread_mutex_lock(&t.mutex);
    // A second request is dropped; it neither replaces nor extends the running timer.
    if (g_timer.gen != 0) {
        MR_INFO("%s: A timer is already running.\n", __func__);
        pthread_mutex_unlock(&t.mutex);
        return;
    }
    uint64_t gen = ++g_timer.next_gen;
    g_timer.gen = gen;
    g_timer.seconds = seconds;
    g_timer.cb = cb;
    t.started = 0;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t th;
    int rc = pthread_create(&th, &attr, timer_thread, reinterpret_cast<void*>(static_cast<uintptr_t>(gen)));
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        MR_ERR("%s: Unable to start the timer thread, rc=%d\n", __func__, rc);
        // Without this reset, later requests would be refused as if a timer were running.
        g_timer.gen = 0;
        g_timer.cb = nullptr;
        pthread_mutex_unlock(&t.mutex);
        return;
    }
    t.thread = th;
    timespec at = deadline_in_ms(k_start_wait_ms);
    // The wait releases the mutex, which lets the new thread in to set started. After the time
    // limit the timer stays registered and only the waiting ends.
    while (!t.started)
        if (os_cond_timedwait(&t.cond, &t.mutex, &at) == ETIMEDOUT) {
            MR_ERR("%s: The timer thread did not start in %d ms\n", __func__, k_start_wait_ms);
            break;
        }
    pthread_mutex_unlock(&t.mutex);
}

void modrelay_cancel_timer()
{
    modrelay_timer_block& t = modrelay_timers;
    pthread_mutex_lock(&t.mutex);
    if (g_timer.gen != 0) {
        MR_INFO("%s: Cancelling Hystersis timer\n", __func__);
        // Does not wait for the thread to end. If timer 2 is created at once, the thread of timer
        // 1 wakes, sees 2 and leaves without a callback.
        g_timer.gen = 0;
        g_timer.cb = nullptr;
        t.thread = pthread_t{};
        pthread_cond_broadcast(&t.cond);
    }
    pthread_mutex_unlock(&t.mutex);
}

bool modrelay_timer_running()
{
    pthread_mutex_lock(&modrelay_timers.mutex);
    // Already false while the callback of an expired timer runs, unless a new timer has been
    // created.
    bool running = g_timer.gen != 0;
    pthread_mutex_unlock(&modrelay_timers.mutex);
    return running;
}
