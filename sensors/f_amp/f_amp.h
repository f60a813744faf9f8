// Command "ampc": the speaker amplifiers' supply, id and status.
#pragma once

#include "dcp/dcp.h"

void f_amp_init();  // command phase
int do_ampc(int id, unsigned action, int count, dcp_val* p_val);
