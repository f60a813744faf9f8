// The usbc command: USB set codes and the charger type.
#pragma once

#include "dcp/dcp.h"

void f_usb_init();  // command phase
int do_usb_usbc(int id, unsigned action, int count, dcp_val* p_val);
