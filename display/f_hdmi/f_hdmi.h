// The HDMI test command: `hdmi` runs one of ten tests (on, off, video
// pattern, tone, AKSV with its trim copy, sink, EDID, CEC, TMDS, firmware).
//
// Threads: the handler runs on the requesting channel's thread; the
// module's on flag is an atomic of its own, independent of the driver's
// started state.
#pragma once

#include <cstdint>

#include "dcp/dcp.h"

void f_hdmi_init();  // third phase
int do_hdmi(int id, unsigned action, int count, dcp_val* p_val);
