#include "vibrator_qpnp/vibrator_qpnp.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>

#include "os/os.h"
#include "tmr/tmr.h"
#include "vibrator/vibrator.h"

namespace {

constexpr int32_t LEVEL_MAX = 3100;
constexpr uint32_t TIME_MAX_MS = 60000;

char vib_time[8] = "10000";  // the default on time

pthread_mutex_t vib_mu = PTHREAD_MUTEX_INITIALIZER;
int interval_test = 0;        // vib_mu
uint32_t running_time = 0;    // vib_mu; ms
uint32_t interval = 0;        // vib_mu; us
// Self-linked from the start, so removing it is safe whether it is
// pending or not.
tmr_lnk tmr_vib_interval_test = {{{&tmr_vib_interval_test.lnk.lnk, &tmr_vib_interval_test.lnk.lnk}, 0}, nullptr};

void tmr_cb_vib_interval_test(tmr_lnk* p_lnk, uint32_t interval_us);

int write_attr(const char* path, const char* text)
{
    const int fd = os_open(path, O_WRONLY);
    if (fd < 0)
        return VIB_ERR_OPEN;
    const size_t len = strlen(text);
    const ssize_t n = os_write(fd, text, len);
    os_close(fd);
    return n == static_cast<ssize_t>(len) ? 0 : VIB_ERR_SHORT;
}

int timed_run(uint32_t ms)
{
    if (ms == 0 || ms > TIME_MAX_MS)
        return VIB_ERR_TIME;
    char text[8];
    snprintf(text, sizeof text, "%u", ms);
    return write_attr(VIB_ENABLE_PATH, text);
}

// The timer thread takes a node off its queue before it calls back, so a
// stop and a new test can land between the two. `expect_cb` says an armed
// node's callback is still to come; a removal that finds the node gone
// while one is expected marks that callback stale, and it then does nothing
// (the node may be armed again by then and must not be added twice).
bool expect_cb = false;  // vib_mu
bool stale_cb = false;   // vib_mu
// The next run's time on the timer's clock: each run is armed against the
// schedule, so the callback's lateness does not add up over a long test.
uint64_t next_due = 0;   // vib_mu

void arm_locked(bool first)
{
    const uint64_t now = tmr_get64();
    next_due = first ? now + interval : next_due + interval;
    if (next_due <= now)  // held up past a whole period: skip, do not burst
        next_due = now + interval;
    tmr_cb_add(&tmr_vib_interval_test, tmr_cb_vib_interval_test, static_cast<uint32_t>(next_due - now));
    expect_cb = true;
}

void tmr_cb_vib_interval_test(tmr_lnk*, uint32_t)
{
    pthread_mutex_lock(&vib_mu);
    if (stale_cb) {
        stale_cb = false;
    } else {
        expect_cb = false;
        if (interval_test && timed_run(running_time) == 0)
            arm_locked(false);
        else
            interval_test = 0;
    }
    pthread_mutex_unlock(&vib_mu);
}

// With vib_mu held.
void interval_end_locked()
{
    interval_test = 0;
    if (!tmr_cb_rm(&tmr_vib_interval_test) && expect_cb)
        stale_cb = true;
    expect_cb = false;
}

const vibrator_co_t vibrator_qpnp_co = {
    vibrator_qpnp_start,
    vibrator_qpnp_stop,
    vibrator_qpnp_set_level,
    vibrator_qpnp_start_with_level,
    vibrator_qpnp_start_interval_test,
    nullptr, nullptr, nullptr, nullptr,  // no sample source
};

} // namespace

void vibrator_qpnp_init()
{
    snprintf(vib_time, sizeof vib_time, "%s", "10000");
    vibrator_co_attach(&vibrator_qpnp_co);
}

int vibrator_qpnp_start() { return write_attr(VIB_ENABLE_PATH, vib_time); }

int vibrator_qpnp_stop()
{
    pthread_mutex_lock(&vib_mu);
    interval_end_locked();
    pthread_mutex_unlock(&vib_mu);
    return write_attr(VIB_ENABLE_PATH, "0");
}

int vibrator_qpnp_set_level(uint8_t, int32_t level)
{
    if (level < 0 || level > LEVEL_MAX)
        return VIB_ERR_LEVEL;
    char text[8];
    snprintf(text, sizeof text, "%d", level);
    return write_attr(VIB_LEVEL_PATH, text);
}

int vibrator_qpnp_start_with_level(uint8_t sel, int32_t level)
{
    const int rc = vibrator_qpnp_set_level(sel, level);
    return rc != 0 ? rc : vibrator_qpnp_start();
}

int vibrator_qpnp_timed_run(uint32_t ms) { return timed_run(ms); }

int vibrator_qpnp_start_interval_test(uint8_t sel, int32_t level, uint16_t on_ms, uint16_t off_ms)
{
    pthread_mutex_lock(&vib_mu);
    // The node is removed before every new test, so it is never armed twice.
    interval_end_locked();
    running_time = on_ms;
    interval = (static_cast<uint32_t>(on_ms) + off_ms) * 1000u;
    int rc = vibrator_qpnp_set_level(sel, level);
    if (rc == 0)
        rc = timed_run(running_time);
    if (rc == 0 && off_ms != 0) {
        interval_test = 1;
        arm_locked(true);
    }
    pthread_mutex_unlock(&vib_mu);
    return rc;
}

int vibrator_qpnp_interval_armed()
{
    pthread_mutex_lock(&vib_mu);
    const int on = interval_test;
    pthread_mutex_unlock(&vib_mu);
    return on;
}
