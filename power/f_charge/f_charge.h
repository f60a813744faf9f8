// The charging test commands ebct, vbcct, scct and wcct.
#pragma once

#include "dcp/dcp.h"

void f_charge_init();  // command phase
int do_ebct(int id, unsigned action, int count, dcp_val* p_val);
int do_vbcct(int id, unsigned action, int count, dcp_val* p_val);
int do_scct(int id, unsigned action, int count, dcp_val* p_val);
int do_wcct(int id, unsigned action, int count, dcp_val* p_val);
