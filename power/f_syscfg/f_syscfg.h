// The power-profile commands sysmode, syscfg and ipcfg.
#pragma once

#include "dcp/dcp.h"

void f_syscfg_init();  // commands phase
int do_syscfg_mode(int id, unsigned action, int count, dcp_val* p_val);
int do_syscfg(int id, unsigned action, int count, dcp_val* p_val);
int do_syscfg_ip(int id, unsigned action, int count, dcp_val* p_val);
