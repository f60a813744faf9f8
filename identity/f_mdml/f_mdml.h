// mdml: the modem's logs: off, on with a time stamp, a log mask, removal.
#pragma once

#include "dcp/dcp.h"

void f_mdml_init();  // command registration phase
int do_mdml(int id, unsigned action, int count, dcp_val* p_val);
