// The LED commands: light zones by function id (lctr), the dynamic
// backlight (dynbl), the LED current-sense ADC (ladc) and the backlight's
// LED string test (lsot). Handlers run on the commanding client's thread;
// they keep no state of their own.
#pragma once

#include "dcp/dcp.h"

void f_light_init();  // third phase
int do_lctr(int id, unsigned action, int count, dcp_val* p_val);
int do_dynbl(int id, unsigned action, int count, dcp_val* p_val);
int do_ladc(int id, unsigned action, int count, dcp_val* p_val);
int do_lsot(int id, unsigned action, int count, dcp_val* p_val);
