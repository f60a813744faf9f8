// The clock commands rtcr and rtcw.
#pragma once

#include "dcp/dcp.h"

void f_rtc_init();  // commands phase
int do_rtc_read(int id, unsigned action, int count, dcp_val* p_val);
int do_rtc_write(int id, unsigned action, int count, dcp_val* p_val);
