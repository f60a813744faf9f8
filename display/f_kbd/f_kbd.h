// The key test (keyb) and the state of input pin 11 (camd, camds). While
// the key test runs, its subscriber is the only enabled key subscriber and
// reports every key event to the client that started it, on the main loop.
// The test state is shared between that loop and the command threads
// through atomics; start and stop come from commands.
#pragma once

#include "dcp/dcp.h"

void f_kbd_init();  // third phase
int do_keyb(int id, unsigned action, int count, dcp_val* p_val);
int do_camd(int id, unsigned action, int count, dcp_val* p_val);
int do_camds(int id, unsigned action, int count, dcp_val* p_val);
// The key report, on the main loop.
int f_kbd_evt_cb(uint16_t scan_code, uint32_t state);
