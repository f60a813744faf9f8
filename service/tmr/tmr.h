// Timer service: time base, sleeps, one-shot callbacks on one timer thread.
// All times are microseconds unless the name says ms. The time base is the
// monotonic clock, so setting the wall clock moves no timer.
#pragma once

#include <cstdint>
#include <ctime>

#include "rlnk/rlnk.h"

struct tmr_lnk;
using tmr_cb_fn = void (*)(tmr_lnk* p_lnk, uint32_t interval_us);

struct tmr_lnk {
    rlnk lnk;
    tmr_cb_fn cb;
};

// Sets the time base and starts the timer thread; later calls do nothing.
void tmr_init();
// Microseconds since tmr_init; tmr_get wraps after 2^32, tmr_get64 does not.
uint32_t tmr_get();
uint64_t tmr_get64();
// The arithmetic behind them, for a given base and reading.
uint32_t tmr_get_from(const timespec& base, const timespec& now);
uint64_t tmr_get64_from(const timespec& base, const timespec& now);
// Sleep the full time, also when a signal cuts the sleep short. Return 0.
int tmr_usleep(uint32_t us);
int tmr_msleep(uint32_t ms);
void tmr_cb_init();
// Calls cb(p_lnk, interval) on the timer thread time_us from now. The node
// must not be pending; the callback may arm it again.
void tmr_cb_add(tmr_lnk* p_lnk, tmr_cb_fn cb, uint32_t time_us);
// Cancels a pending node; a node that expired or was removed is left alone.
// True when the node was pending (its callback will not run).
bool tmr_cb_rm(tmr_lnk* p_lnk);
// Time left until the armed deadline, 0 when disarmed.
uint32_t tmr_cb_left();
// The timer thread's expiry notification; value 0 is the only valid one. A
// notification with nothing due (a cancel overtook it) fires nothing.
void tmr_internal_timeout_evt(int value);
