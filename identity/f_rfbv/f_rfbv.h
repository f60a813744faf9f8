// rfbv: the band-variant input and millivolts; stores the variant where due.
#pragma once

#include "dcp/dcp.h"

void f_rfbv_init();  // command registration phase
int do_rfbv_read(int id, unsigned action, int count, dcp_val* p_val);
