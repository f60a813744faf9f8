// PM8941 GPIO commands for the station: pmin, pmout, pmmo.
#pragma once

#include "dcp/dcp.h"

void t_pin_qpnp_init();  // command phase
int do_pm_pin_in(int id, unsigned action, int count, dcp_val* p_val);
int do_pm_pin_out(int id, unsigned action, int count, dcp_val* p_val);
int do_pm_pin_mode(int id, unsigned action, int count, dcp_val* p_val);
