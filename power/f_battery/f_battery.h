// batc: battery readings and configuration.
#pragma once

#include "dcp/dcp.h"

void f_battery_init();  // command phase
int do_batc(int id, unsigned action, int count, dcp_val* p_val);
