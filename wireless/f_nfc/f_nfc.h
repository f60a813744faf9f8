// The station's NFC commands (25, nfpu to nfrst): power the controller up
// and down, read its id, run its self tests, select the chip, reach the
// other operations of the NFC layer, and keep the controller id (trim id 46)
// and the lock record (trim id 47).
//
// Threads: the handlers run on their channel's thread and share the
// module's buffers and power flag; one module lock serialises the commands,
// so two stations never mix their replies.
#pragma once

#include "dcp/dcp.h"

void f_nfc_init();  // command phase: power flag cleared, table added

int do_nfc_nfpu(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfpd(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfcc(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfid(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfpc(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfrf(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfrr(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfrw(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfpr(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfpw(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfcb(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfst(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfdt(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfcst(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfms(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfpl(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfsl(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nflt(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nflk(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfgr(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfvc(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfct(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfit(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nffd(int id, unsigned action, int count, dcp_val* p_val);
int do_nfc_nfrst(int id, unsigned action, int count, dcp_val* p_val);
