// Timer service: time base, sleeps, one-shot callbacks on one timer thread.
// All times are microseconds unless the name says ms.
#pragma once

#include <cstdint>

#include "rlnk/rlnk.h"

struct tmr_lnk;
using tmr_cb_fn = void (*)(tmr_lnk* p_lnk, uint32_t interval_us);

struct tmr_lnk {
    rlnk lnk;
    tmr_cb_fn cb;
};

void tmr_init();
uint32_t tmr_get();
uint64_t tmr_get64();
int tmr_usleep(uint32_t us);
int tmr_msleep(uint32_t ms);
void tmr_cb_init();
void tmr_cb_add(tmr_lnk* p_lnk, tmr_cb_fn cb, uint32_t time_us);
void tmr_cb_rm(tmr_lnk* p_lnk);
uint32_t tmr_cb_left();
