// Emulated time: monotonic time runs `scale` times faster than the host's,
// re-anchored whenever the scale changes. Sleeps and timed waits wait in
// short real chunks, so a scale change takes effect at once.
#include "emu/core/emu_int.h"

#include <cerrno>
#include <cstdio>
#include <cstdint>

namespace {

constexpr int64_t NS = 1000000000;
constexpr int64_t CHUNK_NS = 50 * 1000000;

std::mutex mu;
int64_t real_anchor = 0;
int64_t emu_anchor = 0;
int scale = 1;
int64_t realtime_offset = 0; // the emulated RTC's difference to host wall time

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

// Real time to wait for `emu_ns` of emulated time, at most one chunk.
struct timespec chunk(int64_t emu_ns)
{
    int64_t r = (emu_ns + current_scale() - 1) / current_scale();
    if (r > CHUNK_NS)
        r = CHUNK_NS;
    if (r < 1)
        r = 1;
    return {static_cast<time_t>(r / NS), static_cast<long>(r % NS)};
}

int64_t to_ns(const struct timespec& t) { return t.tv_sec * NS + t.tv_nsec; }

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

void emu_time_reset(bool inherit)
{
    std::lock_guard<std::mutex> l(mu);
    real_anchor = real_mono();
    emu_anchor = real_anchor;
    scale = 1;
    realtime_offset = 0;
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

void emu_time_scale_set(int s)
{
    if (s < 1)
        s = 1;
    std::lock_guard<std::mutex> l(mu);
    int64_t real = real_mono();
    emu_anchor = emu_mono_locked(real);
    real_anchor = real;
    scale = s;
    save_locked();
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

int emu_nanosleep(const struct timespec* req, struct timespec* rem)
{
    if (!req || req->tv_nsec < 0 || req->tv_nsec >= NS || req->tv_sec < 0) {
        errno = EINVAL;
        return -1;
    }
    int64_t deadline = emu_mono() + to_ns(*req);
    for (;;) {
        int64_t left = deadline - emu_mono();
        if (left <= 0)
            return 0;
        struct timespec c = chunk(left);
        if (::nanosleep(&c, nullptr) != 0 && errno == EINTR) {
            left = deadline - emu_mono();
            if (rem) {
                rem->tv_sec = left > 0 ? static_cast<time_t>(left / NS) : 0;
                rem->tv_nsec = left > 0 ? static_cast<long>(left % NS) : 0;
            }
            errno = EINTR;
            return -1;
        }
    }
}

int emu_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* abs)
{
    int64_t deadline = to_ns(*abs);
    for (;;) {
        int64_t left = deadline - emu_mono();
        if (left <= 0)
            return ETIMEDOUT;
        struct timespec step = chunk(left);
        struct timespec until;
        ::clock_gettime(CLOCK_MONOTONIC, &until);
        int64_t u = to_ns(until) + to_ns(step);
        until.tv_sec = static_cast<time_t>(u / NS);
        until.tv_nsec = static_cast<long>(u % NS);
        int r = pthread_cond_timedwait(c, m, &until);
        if (r != ETIMEDOUT)
            return r;
    }
}
