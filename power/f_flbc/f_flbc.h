// The flbc command: starts the flash-LED boost test and reads its result.
#pragma once

#include "dcp/dcp.h"

void f_flbc_init();  // command phase
int do_flbc(int id, unsigned action, int count, dcp_val* p_val);
