// The accelerometer test command `acct`.
#pragma once

#include "dcp/dcp.h"

void f_aclmr_init();  // command registration phase
int do_aclmr_acct(int id, unsigned action, int count, dcp_val* p_val);
