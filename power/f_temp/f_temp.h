// The temp command: the board's temperature channels by their own numbers.
#pragma once

#include <cstdint>

#include "dcp/dcp.h"

void f_temp_init();  // commands phase
int do_temp_read(int id, unsigned action, int count, dcp_val* p_val);
// The ADC channel of a temperature channel, -1 for one outside the map.
int32_t temp_adc_channel(int32_t temp_channel);
