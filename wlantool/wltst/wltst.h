// The WLAN RF test tool's shared layer: the state block that is also the
// state file, the run block, the log stream, the sleep, and the operations
// table `WLTstOps` with one call-through operation per slot.
//
// Single-threaded: one test step per process. The log stream and the
// attached table are process globals, set up by the front end's run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Test states.
enum : int32_t {
    WLTST_RESET = 0,
    WLTST_APPINIT = 1,
    WLTST_IDLE = 2,
    WLTST_RXCW = 3,
    WLTST_RXSTA = 4,
    WLTST_TXSTA = 5,
    WLTST_TXBURST = 6,
};

// Result codes.
enum : int {
    WLTST_OK = 0,
    WLTST_DONOTHING = 1,
    WLTST_HELP = 2,
    WLTST_ERROR = -100,
    WLTST_SYSERR = -99,
    WLTST_UNKNOWNCMD = -98,
    WLTST_SYNTAXERR = -97,
    WLTST_STATEERR = -96,
    WLTST_UNSUPPORTED = -95,
};

// State block flags.
enum : uint8_t {
    WLTST_LOGFLG = 1,
    WLTST_CNT_START = 2, // receive-start counter snapshot valid
    WLTST_CNT_STOP = 4,  // receive-stop counter snapshot valid
};

// The state block, stored byte for byte as the 80-byte state file. The
// request-data area is kept only for the layout: requests build their own
// records on the stack, so it is zero in memory and in the file.
struct WLTstState {
    int32_t wlState;
    uint8_t flags;
    uint8_t wlCallId;
    uint8_t reserved[2];
    char ifname[16]; // NUL-terminated when the tool stored it
    uint8_t reqdata[16];
    uint32_t crc[2];
    uint32_t pkterr[2];
    uint32_t rcvMulti[2];
    uint32_t rcvUni[2];
    uint32_t pktcnt_perCtr[2];
};
static_assert(sizeof(WLTstState) == 80 && offsetof(WLTstState, ifname) == 8 && offsetof(WLTstState, crc) == 40 &&
              offsetof(WLTstState, pktcnt_perCtr) == 72);

enum : uint8_t { WLTST_RT_SAVE = 1 };
struct WLTstRuntime {
    uint8_t flags;
    const char* pRevInfo;
};

// The log: one stream, nullptr while logging is off. Every line goes
// through WLTst_log, which writes nothing while the stream is closed.
extern FILE* WLTst_logfp;
constexpr const char* WLTST_LOG_FILE = "/data/WLTestOut.txt";
constexpr const char* WLTST_STATE_FILE = "data/WLTestStat.dat";
void WLTst_log_open();
void WLTst_log_close();
void WLTst_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Sleeps at least `us` microseconds through the seam (a cut-short sleep is
// resumed with the time left).
void WLTst_usleep(uint32_t us);

// Parameter blocks of the slots.
struct WLTstPwrOnPar { char ifname[32]; };
struct WLTstIdPar { char id[128]; };
struct WLTstRxStaPar { int32_t channel, bandwidth; };
struct WLTstRxStopPar {
    int32_t expected;
    uint32_t packets, plcp_errors, fcs_errors, rate;
};
struct WLTstRxCwPar { int32_t channel, bandwidth, gain; };
struct WLTstTxStaPar { int32_t channel, rate, mode, power, bandwidth; };
struct WLTstTxBurstPar { int32_t channel, rate, preamble, length, interval, mode, power, bandwidth, dpd; };
struct WLTstScanPar {
    char list[128];
    int32_t count;
};
struct WLTstRssiOffPar {
    int32_t subband, count;
    int8_t values[8];
};

// One slot per chip command; each gets its parameter block and the table.
struct WLTstOps {
    int (*pwron)(WLTstPwrOnPar* p, const WLTstOps* ops);
    int (*pwroff)(const WLTstOps* ops);
    int (*fwdload)(const WLTstOps* ops);
    int (*getid)(WLTstIdPar* p, const WLTstOps* ops);
    int (*txsetpwr)(int32_t power, const WLTstOps* ops);
    int (*rxstastart)(const WLTstRxStaPar* p, const WLTstOps* ops);
    int (*rxstastop)(WLTstRxStopPar* p, const WLTstOps* ops);
    int (*rxcwstart)(const WLTstRxCwPar* p, const WLTstOps* ops);
    int (*rxcwstop)(int16_t* rssi, const WLTstOps* ops);
    int (*txstastart)(const WLTstTxStaPar* p, const WLTstOps* ops);
    int (*txstastop)(const WLTstOps* ops);
    int (*txbstart)(const WLTstTxBurstPar* p, const WLTstOps* ops);
    int (*txbstop)(const WLTstOps* ops);
    int (*scan)(WLTstScanPar* p, const WLTstOps* ops);
    int (*gettxdef)(WLTstTxBurstPar* p, const WLTstOps* ops);
    int (*rssioffwrite)(const WLTstRssiOffPar* p, const WLTstOps* ops);
    int (*rssioffread)(WLTstRssiOffPar* p, const WLTstOps* ops);
};

// Stores the table (nullptr detaches); returns 0.
int WLTst_attach_ops(const WLTstOps* ops);

// Call-throughs: -99 without a table, -95 for an empty slot, else the slot's result.
int WLTst_pwron(WLTstPwrOnPar* p);
int WLTst_pwroff();
int WLTst_fwdload();
int WLTst_getid(WLTstIdPar* p);
int WLTst_txsetpwr(int32_t power);
int WLTst_rxstastart(const WLTstRxStaPar* p);
int WLTst_rxstastop(WLTstRxStopPar* p);
int WLTst_rxcwstart(const WLTstRxCwPar* p);
int WLTst_rxcwstop(int16_t* rssi);
int WLTst_txstastart(const WLTstTxStaPar* p);
int WLTst_txstastop();
int WLTst_txbstart(const WLTstTxBurstPar* p);
int WLTst_txbstop();
int WLTst_scan(WLTstScanPar* p);
int WLTst_gettxdef(WLTstTxBurstPar* p);
int WLTst_rssioffwrite(const WLTstRssiOffPar* p);
int WLTst_rssioffread(WLTstRssiOffPar* p);
