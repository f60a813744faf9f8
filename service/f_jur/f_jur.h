// Software version and stamp commands: jurv, stmp.
#pragma once

#include "dcp/dcp.h"

void f_jur_init();  // third registration phase
int do_jur_jurv(int id, unsigned action, int count, dcp_val* p_val);
int do_jur_stmp(int id, unsigned action, int count, dcp_val* p_val);
