// The dcid command: the identity register of the memory supply converter.
#pragma once

#include "dcp/dcp.h"

void f_dcid_init();  // command phase
int do_dcid(int id, unsigned action, int count, dcp_val* p_val);
