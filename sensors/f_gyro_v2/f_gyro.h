// The gyroscope test command `gspt`.
#pragma once

#include "dcp/dcp.h"

void f_gyro_init();  // command registration phase
int do_gyro_gspt(int id, unsigned action, int count, dcp_val* p_val);
