// The touch panel tests: event reports with a mark on the screen (dtch),
// self tests and controller test modes (dtst), firmware download (dtfd),
// the identity and its trim copy (dtid), loading the device (dtld).
//
// Threads and locks. Handlers run on the commanding thread; touch_cb on
// the main loop. The report state (client, mode, interval, last report)
// is atomics; the mark is drawn under the screen lock. The test-mode
// result buffer has a lock held from the test's call to its answer.
#pragma once

#include "dcp/dcp.h"
#include "touch_v2/touch.h"

constexpr uint32_t F_TOUCH_MARK_COLOUR = 0xFFFF7F;
constexpr uint32_t F_TOUCH_TRIM_ID = 43;
constexpr uint32_t F_TOUCH_MATRIX_SIZE = 8192;

void f_touch_init();  // third phase: the table and the touch callback
void touch_cb(touch_event* e);
int do_dtch(int id, unsigned action, int count, dcp_val* p_val);
int do_dtst(int id, unsigned action, int count, dcp_val* p_val);
int do_dtfd(int id, unsigned action, int count, dcp_val* p_val);
int do_dtid(int id, unsigned action, int count, dcp_val* p_val);
int do_dtld(int id, unsigned action, int count, dcp_val* p_val);
