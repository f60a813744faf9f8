// The ambient-light test command: lsen.
#pragma once

#include "dcp/dcp.h"

void f_als_init();  // commands phase
int do_als_lsen(int id, unsigned action, int count, dcp_val* p_val);
