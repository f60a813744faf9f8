// The adcr command: one ADC channel, raw, in millivolts or physical.
#pragma once

#include "dcp/dcp.h"

void f_adcr_init();  // commands phase
int do_adcr_read(int id, unsigned action, int count, dcp_val* p_val);
