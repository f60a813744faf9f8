// The station's FM command "fmct": switch the FM core on and off, tune,
// set the band, read the chip id, RSSI and registers.
//
// Threads: the handler runs on its channel's thread and holds bt_hci_lock
// (bt/bt_hci.h) for the whole command, like the Bluetooth commands.
#pragma once

#include "dcp/dcp.h"

void f_fm_init();  // command phase: FM counted off

int do_fmct(int id, unsigned action, int count, dcp_val* p_val);
