// The WLAN RF test commands. Three flags of the module's own (chip started,
// transmitting, firmware checked) refuse commands while the chip is off and
// stop a running transmit before another test starts. The flags are atomic
// words, not a lock: the driver serialises the chip's work.
#pragma once

#include "dcp/dcp.h"

void f_wlan_init();  // command phase

int do_wlan_wlpu(int id, unsigned action, int count, dcp_val* p_val);
int do_wlan_wlpd(int id, unsigned action, int count, dcp_val* p_val);
int do_wlan_wtfd(int id, unsigned action, int count, dcp_val* p_val);
int do_wlan_wlid(int id, unsigned action, int count, dcp_val* p_val);
int do_wlan_wtxg(int id, unsigned action, int count, dcp_val* p_val);
int do_wlan_wsrx(int id, unsigned action, int count, dcp_val* p_val);
int do_wlan_wlrx(int id, unsigned action, int count, dcp_val* p_val);
int do_wlan_wstx(int id, unsigned action, int count, dcp_val* p_val);
int do_wlan_wbtx(int id, unsigned action, int count, dcp_val* p_val);
int do_wlan_widl(int id, unsigned action, int count, dcp_val* p_val);
int do_wlan_wbcx(int id, unsigned action, int count, dcp_val* p_val);
int do_wlan_wlst(int id, unsigned action, int count, dcp_val* p_val);
int do_wlan_wlscan(int id, unsigned action, int count, dcp_val* p_val);
int do_wlan_wlcg(int id, unsigned action, int count, dcp_val* p_val);
int do_wlan_wlro(int id, unsigned action, int count, dcp_val* p_val);
