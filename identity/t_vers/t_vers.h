// vers: the versions of the test service, the kernel and the modem.
#pragma once

#include "dcp/dcp.h"

constexpr int T_VERS_KERNEL_MAX = 250;  // so "VERS:" and the text fit one answer line

void t_vers_init();  // command registration phase
int do_vers(int id, unsigned action, int count, dcp_val* p_val);
