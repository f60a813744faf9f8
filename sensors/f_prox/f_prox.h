// The proximity test commands: proxs (the optical sensor) and cpst (the
// capacitive sensor's test, of which this product offers only the start).
#pragma once

#include "dcp/dcp.h"

void f_prox_init();  // commands phase
int do_prox_sensor(int id, unsigned action, int count, dcp_val* p_val);
int do_prox_cpst(int id, unsigned action, int count, dcp_val* p_val);
