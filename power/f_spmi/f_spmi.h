// Raw PMIC register commands for the station: spmir, spmiw.
#pragma once

#include "dcp/dcp.h"

void f_spmi_init();  // command phase
int do_spmir(int id, unsigned action, int count, dcp_val* p_val);
int do_spmiw(int id, unsigned action, int count, dcp_val* p_val);
