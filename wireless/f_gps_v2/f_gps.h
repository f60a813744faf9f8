// grsd: the GPS carrier-to-noise measurement, in the command's thread or in
// the background (mode 2 starts it, mode 4 collects it).
#pragma once

#include "dcp/dcp.h"

void f_gps_init();  // command phase
int do_gps_grsd(int id, unsigned action, int count, dcp_val* p_val);
