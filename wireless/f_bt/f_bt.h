// The station's Bluetooth test commands: identity, reset, firmware steps,
// test mode, scripts, radio tests, the address, raw HCI, LE tests,
// coexistence, pin test and scan.
//
// Threads: each handler runs on its channel's thread and holds bt_hci_lock
// (bt/bt_hci.h) for the whole command, so two stations never interleave.
#pragma once

#include "dcp/dcp.h"

void f_bt_init();  // command phase

int do_bt_btid(int id, unsigned action, int count, dcp_val* p_val);
int do_bt_bthr(int id, unsigned action, int count, dcp_val* p_val);
int do_bt_btfd(int id, unsigned action, int count, dcp_val* p_val);
int do_bt_bttm(int id, unsigned action, int count, dcp_val* p_val);
int do_bt_btse(int id, unsigned action, int count, dcp_val* p_val);
int do_bt_bstx(int id, unsigned action, int count, dcp_val* p_val);
int do_bt_bwtx(int id, unsigned action, int count, dcp_val* p_val);
int do_bt_rwbt(int id, unsigned action, int count, dcp_val* p_val);
int do_bt_bhwr(int id, unsigned action, int count, dcp_val* p_val);
int do_bt_bsrx(int id, unsigned action, int count, dcp_val* p_val);
int do_bt_blrx(int id, unsigned action, int count, dcp_val* p_val);
int do_bt_blet(int id, unsigned action, int count, dcp_val* p_val);
int do_bt_bler(int id, unsigned action, int count, dcp_val* p_val);
int do_bt_bles(int id, unsigned action, int count, dcp_val* p_val);
int do_bt_bwcx(int id, unsigned action, int count, dcp_val* p_val);
int do_bt_pint(int id, unsigned action, int count, dcp_val* p_val);
int do_bt_btscan(int id, unsigned action, int count, dcp_val* p_val);

// "0x112233445566" or "112233445566": 12 hexadecimal digits, a byte a pair,
// most significant first. False for anything else.
bool f_bt_parse_addr(const char* text, uint8_t* addr);
