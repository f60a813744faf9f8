/*
 * Holds the process-wide log stream and operations table behind the tool's shared calls. Log lines
 * go to the stream while it is open and are dropped otherwise. Chip operations need a table
 * attached first; each wrapper then names its slot and passes its argument to one template, which
 * checks table and slot before calling.
 */
#include "wltst/wltst.h"

#include "os/os.h"

#include <cerrno>
#include <cstdarg>
#include <ctime>

FILE* WLTst_logfp = nullptr;

void WLTst_log_open()
{
    // A second open keeps the current stream. If opening fails the pointer stays null and logging
    // is simply off.
    if (!WLTst_logfp)
        WLTst_logfp = os_fopen(WLTST_LOG_FILE, "a");
}

void WLTst_log_close()
{
    if (WLTst_logfp)
        fclose(WLTst_logfp);
    // Cleared so that a later log or close does not touch a closed stream.
    WLTst_logfp = nullptr;
}

void WLTst_log(const char* fmt, ...)
{
    if (!WLTst_logfp)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(WLTst_logfp, fmt, ap);
    va_end(ap);
}

void WLTst_usleep(uint32_t us)
{
    // tv_nsec must stay below one second: 1500000 us becomes 1 s and 500000000 ns.
    struct timespec req = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    struct timespec rem = {0, 0};
    // Only an interrupted sleep is resumed; any other failure ends the wait.
    while (os_nanosleep(&req, &rem) != 0 && errno == EINTR)
        req = rem;
}

namespace {

const WLTstOps* ops_tab = nullptr;

// The slot's result, -99 without a table, -95 for an empty slot.
template <typename Slot, typename... A>
int call(Slot WLTstOps::*slot, A... a)
{
    if (!ops_tab)
        return WLTST_SYSERR;
    Slot fn = ops_tab->*slot;
    if (!fn)
        return WLTST_UNSUPPORTED;
    return fn(a..., ops_tab);
}

} // namespace

int WLTst_attach_ops(const WLTstOps* ops)
{
    // Only the pointer is kept, so the table must outlive its use.
    ops_tab = ops;
    return 0;
}

int WLTst_pwron(WLTstPwrOnPar* p) { return call(&WLTstOps::pwron, p); }
int WLTst_pwroff() { return call(&WLTstOps::pwroff); }
int WLTst_fwdload() { return call(&WLTstOps::fwdload); }
int WLTst_getid(WLTstIdPar* p) { return call(&WLTstOps::getid, p); }
int WLTst_txsetpwr(int32_t power) { return call(&WLTstOps::txsetpwr, power); }
int WLTst_rxstastart(const WLTstRxStaPar* p) { return call(&WLTstOps::rxstastart, p); }
int WLTst_rxstastop(WLTstRxStopPar* p) { return call(&WLTstOps::rxstastop, p); }
int WLTst_rxcwstart(const WLTstRxCwPar* p) { return call(&WLTstOps::rxcwstart, p); }
int WLTst_rxcwstop(int16_t* rssi) { return call(&WLTstOps::rxcwstop, rssi); }
int WLTst_txstastart(const WLTstTxStaPar* p) { return call(&WLTstOps::txstastart, p); }
int WLTst_txstastop() { return call(&WLTstOps::txstastop); }
int WLTst_txbstart(const WLTstTxBurstPar* p) { return call(&WLTstOps::txbstart, p); }
int WLTst_txbstop() { return call(&WLTstOps::txbstop); }
int WLTst_scan(WLTstScanPar* p) { return call(&WLTstOps::scan, p); }
int WLTst_gettxdef(WLTstTxBurstPar* p) { return call(&WLTstOps::gettxdef, p); }
int WLTst_rssioffwrite(const WLTstRssiOffPar* p) { return call(&WLTstOps::rssioffwrite, p); }
int WLTst_rssioffread(WLTstRssiOffPar* p) { return call(&WLTstOps::rssioffread, p); }
