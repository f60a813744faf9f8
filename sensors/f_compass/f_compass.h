// The compass test command: ecmt.
#pragma once

#include "dcp/dcp.h"

void f_compass_init();  // commands phase
int do_compass_ecmt(int id, unsigned action, int count, dcp_val* p_val);
