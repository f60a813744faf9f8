// flsh: the flash LED through the flash layer, the flash calibration value
// ("vfcal", trim id 26, at most 2 bytes) in the trim area, and the flash
// LED voltage through the ADC layer.
//
// Threads: the commanding channel's; the flash driver serialises the
// register sequences of concurrent commands.
#pragma once

#include "dcp/dcp.h"

void f_flash_init();  // command phase
int do_flsh_ctrl(int id, unsigned action, int count, dcp_val* p_val);
