// poff: power off at once, after a delay, or at the next USB disconnect.
#pragma once

#include <cstdint>

#include "dcp/dcp.h"
#include "tmr/tmr.h"

void f_poff_init();  // command phase
int do_poff(int id, unsigned action, int count, dcp_val* p_val);
void tmr_cb_poff(tmr_lnk* p_lnk, uint32_t interval_us);
void usb_cb_poff(uint32_t event);

// The longest delay: its microseconds must fit the timer's 32 bits.
constexpr uint32_t POFF_MAX_MS = 4294967;
