// sict: SIM card detection (test 4) and the modem's connection tests (0 to
// 2), optionally for card slot 1 or 2.
#pragma once

#include "dcp/dcp.h"

void f_sim_init();  // command registration phase
int do_sict(int id, unsigned action, int count, dcp_val* p_val);
