// vibc: the vibrator on and off, its level, timed and interval runs.
// vibt: the vibration measurement on a worker thread, once or every 500 ms.
//
// Threads: the handlers run on the channels' threads; a measurement worker
// answers from its own thread to the client of the latest vibt. vibt's
// starts and stops are serialised; the worker state is under one mutex, and
// a stop wakes the worker's pause and joins it.
#pragma once

#include "dcp/dcp.h"

constexpr const char* VIBT_RESULT_FILE = "/system/fyxdebug/vibt_result.txt";

void f_vibrator_init();  // command phase
int do_vibc(int id, unsigned action, int count, dcp_val* p_val);
int do_vibt(int id, unsigned action, int count, dcp_val* p_val);
// Ends a running worker and waits for it (the service's detach, tests).
void f_vibrator_exit();
