// The MHL commands: mhls switches the connector between USB and MHL (by the
// volume keys, for a time, or until the sink goes away), mhlr reads a test
// result, mhlt runs the bridge tests.
//
// Threads and locks: handlers run on the requesting channel's thread, the
// timed switches on the timer thread, the key callback on the event loop.
// The module's lock guards the key control and the one pending switch; no
// call into the MHL layer or the key layer is made under it. Nothing sleeps
// on the timer thread: the switch back is a timer of its own.
#pragma once

#include <cstdint>

#include "dcp/dcp.h"

void f_mhl_init();  // third phase
int do_mhls(int id, unsigned action, int count, dcp_val* p_val);
int do_mhlr(int id, unsigned action, int count, dcp_val* p_val);
int do_mhlt(int id, unsigned action, int count, dcp_val* p_val);
int mhl_key_evt_cb(uint16_t scan_code, uint32_t state);

// For tests: a switch is armed or running; the key control is on.
bool f_mhl_pending();
bool f_mhl_keys_on();
