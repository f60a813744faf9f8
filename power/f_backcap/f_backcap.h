// bact: the backup capacitor's charger on or off.
#pragma once

#include "dcp/dcp.h"

void f_backcap_init();  // command phase
int do_bact(int id, unsigned action, int count, dcp_val* p_val);
