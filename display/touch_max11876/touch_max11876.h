// MAX11876 production tests (noise, raw pixels, pixel differences, drive and
// sense open/short) and two information reports, over the controller
// driver's sysfs attributes: hexadecimal command lines go to "command", a
// reader thread collects the hexadecimal reports from "report" into a ring.
// Fills the touch layer's slots 9 and 10; attaches in the second phase.
//
// Threads and locks. The reader thread produces and the command's thread
// consumes through the ring, under its mutex and monotonic condition. Every
// wait for a report is bounded (TOUCH_MAX_REPORT_WAIT_MS), so a silent
// controller fails the test (status -1) instead of hanging its thread.
// Tests and information requests hold the driver's lock for their whole
// exchange, so two consoles' tests run one after the other; the result
// buffers and the configured flag are guarded by it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "touch_v2/touch.h"

constexpr size_t TOUCH_REPORT_MAX = 2738;  // report text
constexpr unsigned TOUCH_RING_SLOTS = 32;  // holds 31
constexpr int TOUCH_PIXELS = 680;          // 34 rows of 20
constexpr int TOUCH_ROWS = 34, TOUCH_COLS = 20;
constexpr uint32_t TOUCH_RAW_COUNT = 682;
constexpr uint32_t TOUCH_MAX_REPORT_WAIT_MS = 3000;

void touch_max11876_init();
int touch_max11876_test_mode(touch_test_mode_rec* rec);
int touch_max11876_get_extra_info(char* buf, uint32_t which, uint32_t c = 0);

// The ring (also for tests). Waits are in microseconds; results 0, or the
// wait's error (110 on time-out).
int report_queue_init();
void report_queue_empty();
void report_queue_push_back(const char* report);
int report_queue_pop_front_wait(char* buf);
int report_queue_pop_front_timedwait(char* buf, uint32_t wait_us);
int report_queue_front_timedwait(char* buf, uint32_t wait_us);

// A 4-digit hexadecimal number of a report.
uint32_t hatoui4(const char* p);

// Adds a raw report's 680 pixels (signed) to sum; returns its frame counter.
int touch_max11876_raw_add(const char* report, int32_t* sum);

// The reader's framing: after each read, `held` characters (without the two
// trailing bytes of each read) are in buf; whole reports go to `push` and
// the rest moves to the front. A report whose declared length cannot fit
// is dropped (resynchronised). Returns false when the reader must end (a
// raw report whose count is not TOUCH_RAW_COUNT).
bool touch_max11876_frame(char* buf, size_t* held, void (*push)(const char* report));
// True while a reader thread runs.
bool touch_max11876_reader_running();
