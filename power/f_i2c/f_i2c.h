// Raw I2C commands for the station: i2cw, i2cr.
#pragma once

#include "dcp/dcp.h"

void f_i2c_init();  // command phase
int do_i2cw(int id, unsigned action, int count, dcp_val* p_val);
int do_i2cr(int id, unsigned action, int count, dcp_val* p_val);
