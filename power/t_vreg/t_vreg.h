// The regulator commands vregctl, vreglvl and vregmode. A regulator is
// named by a quoted text that must be one of the names the board lists.
#pragma once

#include "dcp/dcp.h"

void t_vreg_init();  // commands phase
int do_vregctl(int id, unsigned action, int count, dcp_val* p_val);
int do_vreglvl(int id, unsigned action, int count, dcp_val* p_val);
int do_vregmode(int id, unsigned action, int count, dcp_val* p_val);
// Answers "%d - %s" for every regulator the board lists.
void print_vreg_info(int id, const char* command);
