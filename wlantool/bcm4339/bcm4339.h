// The BCM4339 chip layer of the WLAN RF test tool: the test sequences that
// fill `WLTstOps`, and the chip core they run, which talks to the driver
// through its private socket request on the interface named at power-on.
//
// Every core operation takes the chip context (the state block) and returns
// 1 for success and 0 for failure; the transport and the variable helpers
// return 0 for success and 1 for failure. Each failure writes one "ERR:"
// line to the log. Single-threaded; no descriptor outlives a request.
#pragma once

#include "wl/wl_ioctl.h"
#include "wltst/wltst.h"

#include <cstddef>
#include <cstdint>

constexpr const char* BCM4339_REVINFO = "DRAVO_WLAN_BCM4339_20140312";

// Keeps the state block as chip context, points pRevInfo at the version tag
// and attaches the BCM4339 table.
void bcm4339_WLTst_Init(WLTstState* st, WLTstRuntime* rt);
const WLTstOps* bcm4339_WLTst_ops();

// ---- sequences (one per slot) ---------------------------------------------
int bcm4339_WLTst_pwron(WLTstPwrOnPar* p, const WLTstOps* ops);
int bcm4339_WLTst_pwroff(const WLTstOps* ops);
int bcm4339_WLTst_fwdload(const WLTstOps* ops);
int bcm4339_WLTst_getid(WLTstIdPar* p, const WLTstOps* ops);
int bcm4339_WLTst_txsetpwr(int32_t power, const WLTstOps* ops);
int bcm4339_WLTst_rxstastart(const WLTstRxStaPar* p, const WLTstOps* ops);
int bcm4339_WLTst_rxstastop(WLTstRxStopPar* p, const WLTstOps* ops);
int bcm4339_WLTst_rxcwstart(const WLTstRxCwPar* p, const WLTstOps* ops);
int bcm4339_WLTst_rxcwstop(int16_t* rssi, const WLTstOps* ops);
int bcm4339_WLTst_txstastart(const WLTstTxStaPar* p, const WLTstOps* ops);
int bcm4339_WLTst_txstastop(const WLTstOps* ops);
int bcm4339_WLTst_txbstart(const WLTstTxBurstPar* p, const WLTstOps* ops);
int bcm4339_WLTst_txbstop(const WLTstOps* ops);
int bcm4339_WLTst_scan(WLTstScanPar* p, const WLTstOps* ops);
int bcm4339_WLTst_gettxdef(WLTstTxBurstPar* p, const WLTstOps* ops);
int bcm4339_WLTst_rssioffwrite(const WLTstRssiOffPar* p, const WLTstOps* ops);
int bcm4339_WLTst_rssioffread(WLTstRssiOffPar* p, const WLTstOps* ops);

// ---- transport and variables ------------------------------------------------
// `ifname` is the state block's 16-byte name field; at most 15 characters
// of it are used.
int bcm4339_WLTstCore_ioctl(const char* ifname, uint32_t cmd, void* buf, uint32_t len, uint8_t set);
uint32_t bcm4339_WLTstCore_iomkbuf(const char* name, const void* data, uint32_t datalen, void* buf, uint32_t buflen,
                                   int* err);
int bcm4339_WLTstCore_ioctl_getvar(const char* ifname, const char* name, void* dst, uint32_t len);
int bcm4339_WLTstCore_ioctl_setvar(const char* ifname, const char* name, const void* data, uint32_t len);

// ---- chip access --------------------------------------------------------------
int bcm4339_WLTstCore_DevStat(WLTstState* ctx);
int bcm4339_WLTstCore_SocketInit(WLTstState* ctx, const char* ifname);
int bcm4339_WLTstCore_WlanUp(WLTstState* ctx, int mode);
int bcm4339_WLTstCore_WlanDown(WLTstState* ctx);
int bcm4339_WLTstCore_WlanOut(WLTstState* ctx);
int bcm4339_WLTstCore_SetBand(WLTstState* ctx, int32_t channel, int32_t* band);
int bcm4339_WLTstCore_SetRate(WLTstState* ctx, wl_pkteng* rec, int32_t rate, int32_t bw, int32_t band);
int bcm4339_WLTstCore_SetChannel(WLTstState* ctx, int32_t channel, int32_t bw);
int bcm4339_WLTstCore_ForceCal(WLTstState* ctx, int32_t value);
int bcm4339_WLTstCore_ScanSuppress(WLTstState* ctx, int32_t value);
int bcm4339_WLTstCore_FreqAcc(WLTstState* ctx, int32_t channel);
int bcm4339_WLTstCore_SetTxPwr(WLTstState* ctx, int32_t power);
int bcm4339_WLTstCore_SetPreamble(WLTstState* ctx, int32_t index);
int bcm4339_WLTstCore_GetDriverRev(WLTstState* ctx, char* text, size_t size);
int bcm4339_WLTstCore_AutoBWSelect(int32_t channel, int32_t* bw);

// Pure helpers of the settings (no chip access), for the operations above.
// The chanspec for a channel and bandwidth code, false for a refused code.
bool bcm4339_chanspec(int32_t channel, int32_t bw, uint32_t* chanspec, bool* mimo_txbw);
struct WLTstRateEntry {
    uint32_t encoding;
    uint8_t index;
    uint8_t rate; // legacy Mbit/s (5 for 5.5) or MCS
    uint8_t sgi;
    uint8_t zero;
};
constexpr int32_t BCM4339_RATES = 103;
const WLTstRateEntry* bcm4339_rate_tab();

// ---- packet engine, counters, RSSI, scan ---------------------------------------
int bcm4339_WLTstCore_DefaultMac(uint8_t mac[6]);
int bcm4339_WLTstCore_PktEng_TX(WLTstState* ctx, wl_pkteng* rec, uint32_t delay, uint32_t length, int start);
int bcm4339_WLTstCore_TXBurst_Init(WLTstState* ctx);
int bcm4339_WLTstCore_PktEng_RX(WLTstState* ctx, int start);
int bcm4339_WLTstCore_GetCount(WLTstState* ctx, int start);
int bcm4339_WLTstCore_CalcPktStat(WLTstState* ctx, uint32_t expected, uint32_t* packets, uint32_t* plcp,
                                  uint32_t* fcs, uint32_t* rate);
int bcm4339_WLTstCore_SetRSSI(WLTstState* ctx, int32_t gain);
int bcm4339_WLTstCore_GetRSSI(WLTstState* ctx, int16_t* rssi);
int bcm4339_WLTstCore_WlanScan(WLTstState* ctx);
int bcm4339_WLTstCore_GetScanResults(WLTstState* ctx, char* list, size_t size, int32_t* count);
int bcm4339_WLTstCore_RSSIOffset_Write(WLTstState* ctx, int32_t subband, int32_t count, const int8_t* values);
int bcm4339_WLTstCore_RSSIOffset_Read(WLTstState* ctx, int32_t subband, int32_t* count, int8_t* values);

// The walk over a scan result buffer of `n` bytes: BSSIDs joined by blanks
// into `list` (cleared first, at most size - 1 characters). It stays inside
// the buffer: it stops at the result count, at the end of the bytes the
// driver reported (at most n), and at an entry too short for its BSSID.
// Returns the number of BSSIDs placed in the list.
int32_t bcm4339_scan_walk(const uint8_t* buf, size_t n, char* list, size_t size);

// The packet error rate in percent (0 to 100) from the expected count, the
// packets counted, the errors and the received count.
uint32_t bcm4339_per(uint32_t expected, uint32_t packets, uint32_t plcp, uint32_t received);
