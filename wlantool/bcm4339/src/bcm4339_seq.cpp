// The BCM4339 test sequences: one fixed run of chip-core steps per slot of
// `WLTstOps`. Each stops at its first failing step with one "ERR:" line.
#include "bcm4339/bcm4339.h"

#include <cstring>

namespace {

// The state shared by the sequences, set by bcm4339_WLTst_Init and not owned here. Init must run
// before any sequence that reaches the chip, and the object must stay alive as long as the
// operations are in use.
WLTstState* chip = nullptr;

// Both waits are in microseconds: one second here and five seconds for the scan.
constexpr uint32_t WLOUT_WAIT_US = 1000000;
constexpr uint32_t SCAN_WAIT_US = 5000000;

// Runs `ok`; on failure logs "[SEQ] ERR:STEP" and gives false.
bool step(const char* seq, bool ok, const char* what)
{
    if (!ok)
        WLTst_log("[%s] ERR:%s\n", seq, what);
    return ok;
}

// This is a macro so that __func__ names the sequence in the log and the return leaves that
// sequence, not a helper. The do/while makes it a single statement, which lets it stand under an
// if without braces. Steps before the failing one are not undone.
#define STEP(call, what)                  \
    do {                                  \
        if (!step(__func__, (call), what)) \
            return WLTST_ERROR;           \
    } while (0)

constexpr const char* DOWN = "bcm4339_WLTstCore_WlanDown";
constexpr const char* UP = "bcm4339_WLTstCore_WlanUp";
constexpr const char* BAND = "bcm4339_WLTstCore_SetBand";
constexpr const char* CHANNEL = "bcm4339_WLTstCore_SetChannel";
constexpr const char* CAL = "bcm4339_WLTstCore_ForceCal";
constexpr const char* SUPPRESS = "bcm4339_WLTstCore_ScanSuppress";

// The entries are matched to the slots of WLTstOps by position, so their order must follow that
// type. Neighbours with the same signature, such as pwroff and fwdload, could be swapped without a
// compile error.
const WLTstOps bcm4339_ops = {
    bcm4339_WLTst_pwron,      bcm4339_WLTst_pwroff,       bcm4339_WLTst_fwdload,    bcm4339_WLTst_getid,
    bcm4339_WLTst_txsetpwr,   bcm4339_WLTst_rxstastart,   bcm4339_WLTst_rxstastop,  bcm4339_WLTst_rxcwstart,
    bcm4339_WLTst_rxcwstop,   bcm4339_WLTst_txstastart,   bcm4339_WLTst_txstastop,  bcm4339_WLTst_txbstart,
    bcm4339_WLTst_txbstop,    bcm4339_WLTst_scan,         bcm4339_WLTst_gettxdef,   bcm4339_WLTst_rssioffwrite,
    bcm4339_WLTst_rssioffread,
};

} // namespace

// Binds the sequences to the caller's state and publishes the table. The state is stored first, so
// an operation reached through the attached table finds it set.
void bcm4339_WLTst_Init(WLTstState* st, WLTstRuntime* rt)
{
    WLTst_log("[%s] %s\n", __func__, BCM4339_REVINFO);
    chip = st;
    rt->pRevInfo = BCM4339_REVINFO;
    WLTst_attach_ops(&bcm4339_ops);
}

const WLTstOps* bcm4339_WLTst_ops() { return &bcm4339_ops; }

// Opens the socket before the first chip request. A socket failure returns WLTST_SYSERR, unlike
// the WLTST_ERROR of a failing chip step, which is why it is handled outside STEP.
int bcm4339_WLTst_pwron(WLTstPwrOnPar* p, const WLTstOps*)
{
    if (!bcm4339_WLTstCore_SocketInit(chip, p->ifname)) {
        WLTst_log("[%s] ERR:bcm4339_WLTstCore_SocketInit\n", __func__);
        return WLTST_SYSERR;
    }
    STEP(bcm4339_WLTstCore_WlanUp(chip, 0), UP);
    return WLTST_OK;
}

int bcm4339_WLTst_pwroff(const WLTstOps*)
{
    WLTst_log("[%s]\n", __func__);
    STEP(bcm4339_WLTstCore_WlanDown(chip), DOWN);
    return WLTST_OK;
}

int bcm4339_WLTst_fwdload(const WLTstOps*)
{
    // The service hands the firmware to the kernel module when it loads it.
    WLTst_log("[%s]\n", __func__);
    return WLTST_OK;
}

int bcm4339_WLTst_getid(WLTstIdPar* p, const WLTstOps*)
{
    WLTst_log("[%s]\n", __func__);
    STEP(bcm4339_WLTstCore_GetDriverRev(chip, p->id, sizeof p->id), "bcm4339_WLTstCore_GetDriverRev");
    return WLTST_OK;
}

int bcm4339_WLTst_txsetpwr(int32_t power, const WLTstOps*)
{
    WLTst_log("[%s]\n", __func__);
    STEP(bcm4339_WLTstCore_SetTxPwr(chip, power), "bcm4339_WLTstCore_SetTxPwr");
    return WLTST_OK;
}

// Prepares the channel and starts a packet reception run that bcm4339_WLTst_rxstastop ends and
// evaluates. Band and channel are set while the interface is down, after a full down, up, down
// cycle; calibration and scan suppression follow once it is up.
int bcm4339_WLTst_rxstastart(const WLTstRxStaPar* p, const WLTstOps*)
{
    WLTst_log("[%s]\n", __func__);
    int32_t band = 0;
    STEP(bcm4339_WLTstCore_WlanDown(chip), DOWN);
    STEP(bcm4339_WLTstCore_WlanUp(chip, 0), UP);
    STEP(bcm4339_WLTstCore_WlanDown(chip), DOWN);
    STEP(bcm4339_WLTstCore_SetBand(chip, p->channel, &band), BAND);
    STEP(bcm4339_WLTstCore_SetChannel(chip, p->channel, p->bandwidth), CHANNEL);
    STEP(bcm4339_WLTstCore_WlanUp(chip, 1), UP);
    STEP(bcm4339_WLTstCore_ForceCal(chip, 1), CAL);
    STEP(bcm4339_WLTstCore_ScanSuppress(chip, 1), SUPPRESS);
    // The baseline is taken before the engine starts, so the first packets of the run are already
    // counted as differences.
    STEP(bcm4339_WLTstCore_GetCount(chip, 1), "bcm4339_WLTstCore_GetCount");
    STEP(bcm4339_WLTstCore_PktEng_RX(chip, 1), "bcm4339_WLTstCore_PktEng_RX(start)");
    return WLTST_OK;
}

// Ends the run in the reverse order of the start: the engine stops first, so the closing snapshot
// is taken after reception has ended, and only then are the statistics computed. A baseline of 500
// and a closing count of 1400 give 900 packets.
int bcm4339_WLTst_rxstastop(WLTstRxStopPar* p, const WLTstOps*)
{
    WLTst_log("[%s]\n", __func__);
    STEP(bcm4339_WLTstCore_PktEng_RX(chip, 0), "bcm4339_WLTstCore_PktEng_RX(stop)");
    STEP(bcm4339_WLTstCore_GetCount(chip, 0), "bcm4339_WLTstCore_GetCount");
    // An expected count of 0 makes the rate come from PLCP errors over received packets instead of
    // from missing packets.
    STEP(bcm4339_WLTstCore_CalcPktStat(chip, static_cast<uint32_t>(p->expected), &p->packets, &p->plcp_errors,
                                       &p->fcs_errors, &p->rate),
         "bcm4339_WLTstCore_CalcPktStat");
    return WLTST_OK;
}

// Shares the channel setup of the packet reception run but ends by requesting an RSSI estimate,
// using neither the packet engine nor the counters.
int bcm4339_WLTst_rxcwstart(const WLTstRxCwPar* p, const WLTstOps*)
{
    WLTst_log("[%s]\n", __func__);
    int32_t band = 0;
    int32_t bw = p->bandwidth;
    STEP(bcm4339_WLTstCore_WlanDown(chip), DOWN);
    STEP(bcm4339_WLTstCore_WlanUp(chip, 0), UP);
    STEP(bcm4339_WLTstCore_WlanDown(chip), DOWN);
    STEP(bcm4339_WLTstCore_SetBand(chip, p->channel, &band), BAND);
    // A negative bandwidth asks for one chosen from the channel. The choice goes into a local copy
    // because the parameters are const, and it must be made before the channel is set.
    if (bw < 0)
        STEP(bcm4339_WLTstCore_AutoBWSelect(p->channel, &bw), "bcm4339_WLTstCore_AutoBWSelect");
    STEP(bcm4339_WLTstCore_SetChannel(chip, p->channel, bw), CHANNEL);
    STEP(bcm4339_WLTstCore_WlanUp(chip, 1), UP);
    STEP(bcm4339_WLTstCore_ForceCal(chip, 1), CAL);
    STEP(bcm4339_WLTstCore_ScanSuppress(chip, 1), SUPPRESS);
    STEP(bcm4339_WLTstCore_SetRSSI(chip, p->gain), "bcm4339_WLTstCore_SetRSSI");
    return WLTST_OK;
}

// Reads the estimate requested by bcm4339_WLTst_rxcwstart. The interface, channel and scan
// suppression stay as the start left them.
int bcm4339_WLTst_rxcwstop(int16_t* rssi, const WLTstOps*)
{
    WLTst_log("[%s] \n", __func__);
    STEP(bcm4339_WLTstCore_GetRSSI(chip, rssi), "bcm4339_WLTstCore_GetRSSI");
    return WLTST_OK;
}

// Here the band is set with the interface up, unlike the other start sequences, and no bandwidth
// is involved. The frequency step comes last, after the wait that follows
// bcm4339_WLTstCore_WlanOut.
int bcm4339_WLTst_txstastart(const WLTstTxStaPar* p, const WLTstOps*)
{
    WLTst_log("[%s]\n", __func__);
    int32_t band = 0;
    STEP(bcm4339_WLTstCore_WlanDown(chip), DOWN);
    STEP(bcm4339_WLTstCore_WlanUp(chip, 0), UP);
    STEP(bcm4339_WLTstCore_SetBand(chip, p->channel, &band), BAND);
    STEP(bcm4339_WLTstCore_WlanOut(chip), "bcm4339_WLTstCore_WlanOut");
    WLTst_log("[%s] Wait for wlout (%d us)\n", __func__, static_cast<int>(WLOUT_WAIT_US));
    WLTst_usleep(WLOUT_WAIT_US);
    STEP(bcm4339_WLTstCore_FreqAcc(chip, p->channel), "bcm4339_WLTstCore_FreqAcc");
    return WLTST_OK;
}

// Passing 0 in place of a channel ends what the start sequence began; the interface is then
// brought up again.
int bcm4339_WLTst_txstastop(const WLTstOps*)
{
    WLTst_log("[%s]\n", __func__);
    STEP(bcm4339_WLTstCore_FreqAcc(chip, 0), "bcm4339_WLTstCore_FreqAcc");
    STEP(bcm4339_WLTstCore_WlanUp(chip, 0), UP);
    return WLTST_OK;
}

// Starts a burst with one packet engine record that passes through the whole sequence: it is
// zeroed here, handed to the rate step and finally sent by bcm4339_WLTstCore_PktEng_TX.
int bcm4339_WLTst_txbstart(const WLTstTxBurstPar* p, const WLTstOps*)
{
    WLTst_log("[%s]\n", __func__);
    wl_pkteng rec{};
    int32_t band = 0;
    STEP(bcm4339_WLTstCore_TXBurst_Init(chip), "bcm4339_WLTstCore_TXBurst_Init");
    // The rate step needs the band found here, so this must come first. The interface is still
    // down from the initialisation until the WlanUp below.
    STEP(bcm4339_WLTstCore_SetBand(chip, p->channel, &band), BAND);
    STEP(bcm4339_WLTstCore_SetRate(chip, &rec, p->rate, p->bandwidth, band), "bcm4339_WLTstCore_SetRate");
    STEP(bcm4339_WLTstCore_SetChannel(chip, p->channel, p->bandwidth), CHANNEL);
    STEP(bcm4339_WLTstCore_SetPreamble(chip, p->preamble), "bcm4339_WLTstCore_SetPreamble");
    STEP(bcm4339_WLTstCore_WlanUp(chip, 1), UP);
    STEP(bcm4339_WLTstCore_SetTxPwr(chip, p->power), "bcm4339_WLTstCore_SetTxPwr");
    STEP(bcm4339_WLTstCore_ForceCal(chip, 1), CAL);
    STEP(bcm4339_WLTstCore_ScanSuppress(chip, 1), SUPPRESS);
    // The same record is reused because a p->length of 0 keeps the length it already holds; a
    // fresh record would lose it.
    STEP(bcm4339_WLTstCore_PktEng_TX(chip, &rec, static_cast<uint32_t>(p->interval),
                                     static_cast<uint32_t>(p->length), 1),
         "bcm4339_WLTstCore_PktEng_TX");
    return WLTST_OK;
}

// A zeroed record is enough, since a stop fills in only the flags and needs nothing from the
// start.
int bcm4339_WLTst_txbstop(const WLTstOps*)
{
    WLTst_log("[%s]\n", __func__);
    wl_pkteng rec{};
    STEP(bcm4339_WLTstCore_PktEng_TX(chip, &rec, 0, 0, 0), "bcm4339_WLTstCore_PktEng_TX");
    return WLTST_OK;
}

// Runs a complete scan and blocks the caller for the five-second wait. Scan suppression is lifted
// for the scan and set again once the results are read.
int bcm4339_WLTst_scan(WLTstScanPar* p, const WLTstOps*)
{
    WLTst_log("[%s]\n", __func__);
    STEP(bcm4339_WLTstCore_WlanDown(chip), DOWN);
    STEP(bcm4339_WLTstCore_WlanUp(chip, 0), UP);
    STEP(bcm4339_WLTstCore_ForceCal(chip, 1), CAL);
    STEP(bcm4339_WLTstCore_ScanSuppress(chip, 0), "bcm4339_WLTstCore_ScanSuppress(OFF)");
    STEP(bcm4339_WLTstCore_WlanScan(chip), "bcm4339_WLTstCore_WlanScan");
    WLTst_log("[%s] Scan wait =%d(us)\n", __func__, static_cast<int>(SCAN_WAIT_US));
    // The scan request does not deliver results itself, so they are read only after this delay; a
    // shorter one could return an incomplete list.
    WLTst_usleep(SCAN_WAIT_US);
    STEP(bcm4339_WLTstCore_GetScanResults(chip, p->list, sizeof p->list, &p->count),
         "bcm4339_WLTstCore_GetScanResults");
    STEP(bcm4339_WLTstCore_ScanSuppress(chip, 1), "bcm4339_WLTstCore_ScanSuppress(ON)");
    return WLTST_OK;
}

// Fills in the default burst parameters without touching the chip. The initialiser is positional,
// so reordering the fields of WLTstTxBurstPar would silently change which default goes where; the
// logged rows show the assignment by name.
int bcm4339_WLTst_gettxdef(WLTstTxBurstPar* p, const WLTstOps*)
{
    WLTst_log("[%s]\n", __func__);
    *p = {1, 3, 1, 0, 200, 1, 255000, 0, 0};
    const struct {
        const char* name;
        int32_t value;
    } rows[] = {{"ch", p->channel}, {"rate", p->rate},   {"pre", p->preamble}, {"len", p->length},   {"iv", p->interval},
                {"mode", p->mode},  {"pwr", p->power},   {"bw", p->bandwidth}, {"dpd", p->dpd}};
    for (const auto& r : rows)
        WLTst_log("[%s] %s=%d\n", __func__, r.name, r.value);
    return WLTST_OK;
}

// A subband or count that does not fit is refused by the core step before any driver request and
// ends here as WLTST_ERROR.
int bcm4339_WLTst_rssioffwrite(const WLTstRssiOffPar* p, const WLTstOps*)
{
    WLTst_log("[%s]\n", __func__);
    STEP(bcm4339_WLTstCore_RSSIOffset_Write(chip, p->subband, p->count, p->values),
         "bcm4339_WLTstCore_RSSIOffset_Write");
    return WLTST_OK;
}

// The record is both input and output: the caller sets the subband, and count and values are
// filled in on success. The result can then be edited and handed to bcm4339_WLTst_rssioffwrite.
int bcm4339_WLTst_rssioffread(WLTstRssiOffPar* p, const WLTstOps*)
{
    WLTst_log("[%s]\n", __func__);
    STEP(bcm4339_WLTstCore_RSSIOffset_Read(chip, p->subband, &p->count, p->values),
         "bcm4339_WLTstCore_RSSIOffset_Read");
    return WLTST_OK;
}
