// Emulated time: monotonic time runs `scale` times faster than the host's,
// re-anchored whenever the scale changes. Sleeps and timed waits wait the
// whole remainder in host time, so an idle phone does not wake; a scale
// change wakes every waiter of this process so that it recomputes.
#include "emu/core/emu_int.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

constexpr int64_t NS = 1000000000;

std::mutex mu;
int64_t real_anchor = 0;
int64_t emu_anchor = 0;
int scale = 1;
int64_t realtime_offset = 0; // the emulated RTC's difference to host wall time

// A thread inside a timed wait. Registered under `mu` for the whole wait,
// so its condition is alive while a scale change may broadcast it.
struct waiter {
    pthread_cond_t* c;
    uint64_t seen; // the scale generation its host deadline was made for
};
std::vector<waiter*> waiters;
uint64_t generation = 0;

int64_t real_mono()
{
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * NS + t.tv_nsec;
}

int64_t emu_mono_locked(int64_t real) { return emu_anchor + (real - real_anchor) * scale; }

int64_t emu_mono()
{
    std::lock_guard<std::mutex> l(mu);
    return emu_mono_locked(real_mono());
}

int current_scale()
{
    std::lock_guard<std::mutex> l(mu);
    return scale;
}

int64_t to_ns(const struct timespec& t) { return t.tv_sec * NS + t.tv_nsec; }

struct timespec from_ns(int64_t t) { return {static_cast<time_t>(t / NS), static_cast<long>(t % NS)}; }

struct registration {
    waiter w;
    explicit registration(pthread_cond_t* c) : w{c, 0}
    {
        std::lock_guard<std::mutex> l(mu);
        w.seen = generation;
        waiters.push_back(&w);
    }
    ~registration()
    {
        std::lock_guard<std::mutex> l(mu);
        std::erase(waiters, &w);
    }
};

// The host-clock instant at which `deadline` (emulated) falls at the
// current scale; false when it has passed.
bool host_deadline(waiter& w, int64_t deadline, struct timespec* p_until)
{
    std::lock_guard<std::mutex> l(mu);
    int64_t real = real_mono();
    int64_t left = deadline - emu_mono_locked(real);
    if (left <= 0)
        return false;
    w.seen = generation;
    int64_t r = (left + scale - 1) / scale;
    *p_until = from_ns(real + (r < 1 ? 1 : r));
    return true;
}

// Waits on c (m held) until the emulated deadline. Returns ETIMEDOUT once
// it has passed, or, when `wakes` is set, 0 on any wake-up: the caller's
// signal or a scale change, which the caller takes as a spurious wake.
int wait_until(pthread_cond_t* c, pthread_mutex_t* m, int64_t deadline, bool wakes)
{
    registration reg(c);
    for (;;) {
        struct timespec until;
        if (!host_deadline(reg.w, deadline, &until))
            return ETIMEDOUT;
        int r = pthread_cond_timedwait(c, m, &until);
        if (r != ETIMEDOUT && (wakes || r != 0))
            return r;
    }
}

// A waiter that made its host deadline just before the change may not have
// been inside its wait for the broadcast: it is woken again until it has
// seen the new scale, for a short bounded time. One that was woken but waits
// for its mutex counts as not seen; the bound keeps the console from
// waiting on it.
void wake_waiters()
{
    constexpr int k_rounds = 20;
    for (int i = 0; i < k_rounds; ++i) {
        bool stale = false;
        {
            std::lock_guard<std::mutex> l(mu);
            for (waiter* w : waiters) {
                if (w->seen != generation) {
                    pthread_cond_broadcast(w->c);
                    stale = true;
                }
            }
        }
        if (!stale)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

namespace {

// The clock's anchors live under the root, so the phone's other programs
// run on the same emulated time (the host's monotonic clock is shared).
std::string time_file() { return emu_root() + "/.emu/time"; }

void save_locked()
{
    FILE* f = ::fopen(time_file().c_str(), "we");
    if (!f)
        return;
    fprintf(f, "%d %lld %lld\n", scale, static_cast<long long>(real_anchor), static_cast<long long>(emu_anchor));
    fclose(f);
}

} // namespace

namespace {

void reset_locked(bool inherit)
{
    real_anchor = real_mono();
    emu_anchor = real_anchor;
    scale = 1;
    realtime_offset = 0;
    ++generation;
    if (!inherit) {
        save_locked();
        return;
    }
    FILE* f = ::fopen(time_file().c_str(), "re");
    if (!f)
        return;
    int s = 0;
    long long ra = 0, ea = 0;
    if (fscanf(f, "%d %lld %lld", &s, &ra, &ea) == 3 && s >= 1) {
        scale = s;
        real_anchor = ra;
        emu_anchor = ea;
    }
    fclose(f);
}

} // namespace

// A waiter left from an earlier attach recomputes on the new anchors too.
void emu_time_reset(bool inherit)
{
    {
        std::lock_guard<std::mutex> l(mu);
        reset_locked(inherit);
    }
    wake_waiters();
}

void emu_time_scale_set(int s)
{
    if (s < 1)
        s = 1;
    {
        std::lock_guard<std::mutex> l(mu);
        int64_t real = real_mono();
        emu_anchor = emu_mono_locked(real);
        real_anchor = real;
        scale = s;
        ++generation;
        save_locked();
    }
    wake_waiters();
}

int emu_time_scale() { return current_scale(); }

int emu_clock_gettime(clockid_t clk, struct timespec* ts)
{
    switch (clk) {
    case CLOCK_MONOTONIC:
    case CLOCK_MONOTONIC_RAW:
    case CLOCK_MONOTONIC_COARSE:
    case CLOCK_BOOTTIME: {
        int64_t t = emu_mono();
        ts->tv_sec = static_cast<time_t>(t / NS);
        ts->tv_nsec = static_cast<long>(t % NS);
        return 0;
    }
    case CLOCK_REALTIME:
    case CLOCK_REALTIME_COARSE: {
        if (::clock_gettime(clk, ts) != 0)
            return -1;
        int64_t off;
        {
            std::lock_guard<std::mutex> l(mu);
            off = realtime_offset;
        }
        int64_t t = to_ns(*ts) + off;
        ts->tv_sec = static_cast<time_t>(t / NS);
        ts->tv_nsec = static_cast<long>(t % NS);
        return 0;
    }
    default:
        return ::clock_gettime(clk, ts);
    }
}

int emu_nanosleep(const struct timespec* req, struct timespec*)
{
    if (!req || req->tv_nsec < 0 || req->tv_nsec >= NS || req->tv_sec < 0) {
        errno = EINVAL;
        return -1;
    }
    int64_t deadline = emu_mono() + to_ns(*req);
    // A condition of its own, which only a scale change signals.
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_t c;
    pthread_cond_init(&c, &a);
    pthread_condattr_destroy(&a);
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&m);
    wait_until(&c, &m, deadline, false);
    pthread_mutex_unlock(&m);
    pthread_cond_destroy(&c);
    pthread_mutex_destroy(&m);
    return 0;
}

int emu_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* abs)
{
    return wait_until(c, m, to_ns(*abs), true);
}
