// pvsr and msmv: the SoC's voltage setting and identification numbers.
#pragma once

#include "dcp/dcp.h"

void f_msm_init();  // command registration phase
int do_msm_pvsr(int id, unsigned action, int count, dcp_val* p_val);
int do_msm_msmv(int id, unsigned action, int count, dcp_val* p_val);
