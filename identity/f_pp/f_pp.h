// ppre and ppwr: the production parameters in the trim area. Each parameter
// (with a sub-number for some) names one or two trim ids; text, except two
// numbers.
#pragma once

#include "dcp/dcp.h"

constexpr uint32_t PP_AREA = 32;        // read and write areas; answers are at most 31 characters
constexpr uint32_t PP_SERIAL_LEN = 10;  // characters ppwr=0 stores

void f_pp_init();  // command registration phase
int do_ppre(int id, unsigned action, int count, dcp_val* p_val);
int do_ppwr(int id, unsigned action, int count, dcp_val* p_val);
