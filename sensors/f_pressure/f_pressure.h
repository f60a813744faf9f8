// The barometer test command: apst.
#pragma once

#include "dcp/dcp.h"

void f_pressure_init();  // commands phase
int do_pressure(int id, unsigned action, int count, dcp_val* p_val);
