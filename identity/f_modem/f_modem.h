// mdmb, mdsw, mdmr, mdmf, mdmid: modem boot wait, switch, reset, fuse data
// and id.
#pragma once

#include "dcp/dcp.h"

constexpr uint32_t F_MODEM_FUSE_BUF = 65536;  // fuse bytes one mdmf takes

void f_modem_init();  // command registration phase
int do_mdmb(int id, unsigned action, int count, dcp_val* p_val);
int do_mdsw(int id, unsigned action, int count, dcp_val* p_val);
int do_mdmr(int id, unsigned action, int count, dcp_val* p_val);
int do_mdmf(int id, unsigned action, int count, dcp_val* p_val);
int do_mdmid(int id, unsigned action, int count, dcp_val* p_val);
