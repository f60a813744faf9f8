// fgct: runs each fuel-gauge operation.
#pragma once

#include "dcp/dcp.h"

void f_fuelgauge_init();  // command phase
int do_fgct(int id, unsigned action, int count, dcp_val* p_val);
