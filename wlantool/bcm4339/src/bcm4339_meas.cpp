// The measuring operations: packet engine, counters and error rate, the RSSI
// estimate, the scan and the RSSI offsets.
#include "bcm4339/bcm4339.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Both packet engine directions use this as the destination address; bcm4339_WLTstCore_DefaultMac
// parses the text into six bytes.
constexpr const char* TEST_MAC = "10:20:30:40:50:60";

// Copies through memcpy because the counter and scan offsets need not be aligned for a 32-bit
// load. The bytes are taken in host order, and the caller must make sure four of them are readable
// at p.
uint32_t get32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

uint16_t get16(const uint8_t* p)
{
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

void log_pkteng(const char* fn, const wl_pkteng& r)
{
    WLTst_log("[%s] PAR_CHK(pkteng) flags=%u\n", fn, r.flags);
    WLTst_log("[%s] PAR_CHK(pkteng) delay=%u\n", fn, r.delay);
    WLTst_log("[%s] PAR_CHK(pkteng) nframes=%u\n", fn, r.nframes);
    WLTst_log("[%s] PAR_CHK(pkteng) length=%u\n", fn, r.length);
    WLTst_log("[%s] PAR_CHK(pkteng) seqno=%u\n", fn, r.seqno);
    WLTst_log("[%s] PAR_CHK(pkteng) dest=%02X:%02X:%02X:%02X:%02X:%02X\n", fn, r.dest[0], r.dest[1], r.dest[2],
              r.dest[3], r.dest[4], r.dest[5]);
    WLTst_log("[%s] PAR_CHK(pkteng) src=%02X:%02X:%02X:%02X:%02X:%02X\n", fn, r.src[0], r.src[1], r.src[2], r.src[3],
              r.src[4], r.src[5]);
}

// The difference of a snapshot pair; a counter that went down counts 0.
uint32_t diff(const uint32_t x[2]) { return x[1] >= x[0] ? x[1] - x[0] : 0; }

// Pairs a log label with the byte offset of a 32-bit counter in the driver's reply. The table
// below feeds the raw log only; bcm4339_WLTstCore_GetCount reads its values by the offsets
// directly, so adding a row changes no statistic.
struct counter_row {
    const char* name;
    size_t offset;
};
const counter_row counter_log[] = {
    {"rxbadfcs", WL_CNT_RXBADFCS},
    {"rxbadplcp", WL_CNT_RXBADPLCP},
    {"pktengrxducast", WL_CNT_PKTENGRXDUCAST},
    {"pktengrxdmcast", WL_CNT_PKTENGRXDMCAST},
};

} // namespace

// Returns 1 when all six bytes were parsed and 0 otherwise, in which case mac is left untouched.
int bcm4339_WLTstCore_DefaultMac(uint8_t mac[6])
{
    // The %x conversion stores a whole unsigned int, so the values land here first and are
    // narrowed to bytes afterwards; scanning straight into mac would write past each byte.
    unsigned v[6];
    if (sscanf(TEST_MAC, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return 0;
    for (int i = 0; i < 6; ++i)
        mac[i] = static_cast<uint8_t>(v[i]);
    return 1;
}

// Sends the caller's record to the driver as the "pkteng" variable. A start fills in the fields it
// owns and keeps the rest, so values put in the record beforehand go out with it; a stop changes
// the flags alone. Returns 1 on success and 0 on failure, the reverse of the ioctl helpers, which
// give nonzero on failure.
int bcm4339_WLTstCore_PktEng_TX(WLTstState* ctx, wl_pkteng* rec, uint32_t delay, uint32_t length, int start)
{
    WLTst_log("[%s] Start\n", __func__);
    if (start) {
        WLTst_log("[%s] do pkteng_tx_start\n", __func__);
        rec->flags = WL_PKTENG_TX_START;
        rec->delay = delay;
        rec->nframes = 0;
        // A length of 0 means "keep what the record already holds", so an earlier step can choose
        // the frame length. With a zeroed record and a length of 0, the request goes out with
        // length 0.
        if (length)
            rec->length = length;
        if (!bcm4339_WLTstCore_DefaultMac(rec->dest)) {
            WLTst_log("[%s] ERR:default mac address..\n", __func__);
            return 0;
        }
    } else {
        WLTst_log("[%s] do pkteng_tx_stop\n", __func__);
        rec->flags = WL_PKTENG_TX_STOP;
    }
    log_pkteng(__func__, *rec);
    if (bcm4339_WLTstCore_ioctl_setvar(ctx->ifname, "pkteng", rec, sizeof *rec)) {
        WLTst_log("[%s] ERR: pkteng\n", __func__);
        return 0;
    }
    WLTst_log("[%s] PktEngTX=%s OK\n", __func__, start ? "Start" : "Stop");
    return 1;
}

// Stops a packet engine run that may be left over and puts the driver in a known state for a
// burst. The interface is brought up only for the stop request and then taken down again, and it
// is still down on success, so the caller can set band, rate and channel before bringing it up.
int bcm4339_WLTstCore_TXBurst_Init(WLTstState* ctx)
{
    wl_pkteng rec{};
    int32_t zero = 0;
    // The request is sent with sizeof country, so the terminating zero travels with the three
    // letters.
    char country[4] = {'A', 'L', 'L', 0};
    if (!bcm4339_WLTstCore_WlanDown(ctx)) {
        WLTst_log("[%s] ERR:bcm4339_WLTstCore_WlanDown\n", __func__);
        return 0;
    }
    if (!bcm4339_WLTstCore_WlanUp(ctx, 1)) {
        WLTst_log("[%s] ERR:bcm4339_WLTstCore_WlanUp\n", __func__);
        return 0;
    }
    if (!bcm4339_WLTstCore_PktEng_TX(ctx, &rec, 0, 0, 0)) {
        WLTst_log("[%s] ERR:bcm4339_WLTstCore_PktEng_TX\n", __func__);
        return 0;
    }
    if (!bcm4339_WLTstCore_WlanDown(ctx)) {
        WLTst_log("[%s] ERR:bcm4339_WLTstCore_WlanDown\n", __func__);
        return 0;
    }
    if (bcm4339_WLTstCore_ioctl_setvar(ctx->ifname, "mpc", &zero, sizeof zero)) {
        WLTst_log("[%s] ERR:mpc..\n", __func__);
        return 0;
    }
    if (bcm4339_WLTstCore_ioctl(ctx->ifname, WLC_SET_COUNTRY, country, sizeof country, 1)) {
        WLTst_log("[%s] ERR:WLC_SET_COUNTRY..\n", __func__);
        return 0;
    }
    if (bcm4339_WLTstCore_ioctl_setvar(ctx->ifname, "phy_watchdog", &zero, sizeof zero)) {
        WLTst_log("[%s] ERR:phy_watchdog off error ..\n", __func__);
        return 0;
    }
    return 1;
}

// Starts or stops reception with a record of its own, zeroed on every call. A start adds the
// destination address and its flag; a stop sends only the flag, with all other fields zero.
int bcm4339_WLTstCore_PktEng_RX(WLTstState* ctx, int start)
{
    WLTst_log("[%s] Start\n", __func__);
    wl_pkteng rec{};
    if (start) {
        WLTst_log("[%s] do pkteng_rx_start\n", __func__);
        if (!bcm4339_WLTstCore_DefaultMac(rec.dest)) {
            WLTst_log("[%s] ERR:default mac address..\n", __func__);
            return 0;
        }
        rec.flags = WL_PKTENG_RX_START;
    } else {
        WLTst_log("[%s] do pkteng_rx_stop\n", __func__);
        rec.flags = WL_PKTENG_RX_STOP;
    }
    if (bcm4339_WLTstCore_ioctl_setvar(ctx->ifname, "pkteng", &rec, sizeof rec)) {
        WLTst_log("[%s] ERR: pkteng_RX\n", __func__);
        return 0;
    }
    WLTst_log("[%s] PktEngRX=%s OK\n", __func__, start ? "Start" : "Stop");
    return 1;
}

// The counters read: a named-variable request in the larger buffer.
static int bcm4339_WLTstCore_ioctl_getvar_mid(const char* ifname, uint8_t* buf, uint32_t len)
{
    int err = 0;
    // The request is built in the same buffer that receives the reply, so after the ioctl the
    // counters begin at buf[0] and the name is no longer needed. A failure to build it is reported
    // through err.
    bcm4339_WLTstCore_iomkbuf("counters", nullptr, 0, buf, len, &err);
    if (err) {
        WLTst_log("[%s] ERR:building the buffer to send..\n", __func__);
        return 1;
    }
    if (bcm4339_WLTstCore_ioctl(ifname, WLC_GET_VAR, buf, len, 0)) {
        WLTst_log("[%s] ERR:get counters\n", __func__);
        return 1;
    }
    return 0;
}

// Takes one snapshot of the driver's counters: slot 0 of each pair at the start of a run, slot 1
// at its end. bcm4339_WLTstCore_CalcPktStat later works on the differences, so the driver's
// counters never have to be reset.
int bcm4339_WLTstCore_GetCount(WLTstState* ctx, int start)
{
    WLTst_log("[%s] Start\n", __func__);
    auto buf = std::make_unique<uint8_t[]>(WL_COUNTERS_BUF);
    // The read comes before any change to ctx, so a failed read leaves the earlier snapshots and
    // flags as they were.
    if (bcm4339_WLTstCore_ioctl_getvar_mid(ctx->ifname, buf.get(), WL_COUNTERS_BUF)) {
        WLTst_log("[%s] ERR: Get counters..\n", __func__);
        return 0;
    }
    int i;
    if (start) {
        // A new start also drops the stop flag. Otherwise the old flag would let the statistics
        // run on a fresh slot 0 and a cleared slot 1.
        ctx->flags = static_cast<uint8_t>((ctx->flags & ~(WLTST_CNT_START | WLTST_CNT_STOP)) | WLTST_CNT_START);
        memset(ctx->crc, 0, sizeof ctx->crc);
        memset(ctx->pkterr, 0, sizeof ctx->pkterr);
        memset(ctx->rcvMulti, 0, sizeof ctx->rcvMulti);
        memset(ctx->rcvUni, 0, sizeof ctx->rcvUni);
        memset(ctx->pktcnt_perCtr, 0, sizeof ctx->pktcnt_perCtr);
        i = 0;
    } else {
        // The start flag is not set here, so a stop without an earlier start still fails the check
        // in bcm4339_WLTstCore_CalcPktStat. A repeated stop overwrites slot 1 and keeps the same
        // baseline.
        ctx->flags |= WLTST_CNT_STOP;
        i = 1;
    }
    const uint8_t* c = buf.get();
    ctx->crc[i] = get32(c + WL_CNT_RXBADFCS);
    ctx->pkterr[i] = get32(c + WL_CNT_RXBADPLCP);
    ctx->rcvMulti[i] = get32(c + WL_CNT_PKTENGRXDMCAST);
    ctx->rcvUni[i] = get32(c + WL_CNT_PKTENGRXDUCAST);
    // The sum is kept as a pair of its own because the error rate takes its received count from
    // it, while the packet total is built from the separate unicast and multicast differences.
    ctx->pktcnt_perCtr[i] = ctx->rcvUni[i] + ctx->rcvMulti[i];

    WLTst_log("[%s] #### START:: RAW COUNTER LOG #### \n", __func__);
    // The reply opens with two 16-bit fields, version at byte 0 and length at byte 2; the counters
    // are read as 32-bit values.
    WLTst_log("[%s]cnt.%s=%d\n", __func__, "version", get16(c));
    WLTst_log("[%s]cnt.%s=%d\n", __func__, "length", get16(c + 2));
    for (const counter_row& r : counter_log)
        WLTst_log("[%s]cnt.%s=%d\n", __func__, r.name, static_cast<int32_t>(get32(c + r.offset)));
    WLTst_log("[%s] !!!!! END:: RAW COUNTER LOG !!!!! \n", __func__);
    WLTst_log("[%s] counters: crc[%d]=%d\n", __func__, i, static_cast<int32_t>(ctx->crc[i]));
    WLTst_log("[%s] counters: pkterr[%d]=%d\n", __func__, i, static_cast<int32_t>(ctx->pkterr[i]));
    WLTst_log("[%s] counters: pktcnt_perCtr[%d]=%d\n", __func__, i, static_cast<int32_t>(ctx->pktcnt_perCtr[i]));
    WLTst_log("[%s] counters: rxMulti[%d]=%d\n", __func__, i, static_cast<int32_t>(ctx->rcvMulti[i]));
    WLTst_log("[%s] counters: rxUni[%d]=%d\n", __func__, i, static_cast<int32_t>(ctx->rcvUni[i]));
    return 1;
}

// Gives a whole percentage from 0 to 100, rounded down. With 1000 expected and 900 received it is
// 100 * 100 / 1000 = 10; with 995 received it is 0. With no expected count, 5 PLCP errors over 200
// packets give 500 / 200 = 2.
uint32_t bcm4339_per(uint32_t expected, uint32_t packets, uint32_t plcp, uint32_t received)
{
    // 64-bit and clamped: a counter that wrapped between the snapshots
    // must not give a rate past 100 or one that wrapped itself.
    uint64_t per;
    // More packets than expected means the count cannot be matched to the sent frames, so the run
    // is rated as fully failed: 1000 expected and 1001 counted gives 100, not 0.
    if (expected > 0 && expected < packets)
        per = 100;
    else if (expected > 0)
        per = received >= expected ? 0 : (uint64_t(expected) - received) * 100 / expected;
    else if (packets > 0)
        per = uint64_t(plcp) * 100 / packets;
    else
        per = 0;
    // The clamp matters for the PLCP branch, where errors can outnumber packets: 300 errors over
    // 200 packets would give 150.
    return static_cast<uint32_t>(std::min<uint64_t>(per, 100));
}

// Turns the two snapshots into packet count, error counts and error rate. The four outputs are
// written only on success, so after a return of 0 they hold whatever the caller put there.
int bcm4339_WLTstCore_CalcPktStat(WLTstState* ctx, uint32_t expected, uint32_t* packets, uint32_t* plcp,
                                  uint32_t* fcs, uint32_t* rate)
{
    WLTst_log("[%s] Start\n", __func__);
    // Both flags must be set, which means a start snapshot followed by a stop snapshot; with only
    // one of them a difference would have no meaning.
    if ((ctx->flags & (WLTST_CNT_START | WLTST_CNT_STOP)) != (WLTST_CNT_START | WLTST_CNT_STOP)) {
        WLTst_log("[%s] ERR:No pkt counter data..\n", __func__);
        return 0;
    }
    // Each counter is differenced before adding. Unicast going 100 to 150 and multicast 10 to 30
    // gives 50 + 20 = 70, and the summed pair, 110 to 180, agrees. If one counter drops they can
    // differ, since each negative difference counts 0 by itself.
    uint32_t n = diff(ctx->rcvUni) + diff(ctx->rcvMulti);
    uint32_t f = diff(ctx->crc);
    uint32_t p = diff(ctx->pkterr);
    uint32_t r = diff(ctx->pktcnt_perCtr);
    // These branches only log which rule applies. They repeat the conditions of bcm4339_per, so a
    // change there has to be made here too or the log will describe the wrong formula.
    if (expected > 0 && expected < n)
        WLTst_log("[%s] PER## Abnormal Pkt:::per=100\n", __func__);
    else if (expected > 0)
        WLTst_log("[%s] PER## Normal:::per=(PktCnt-rxPkt)/PktCnt\n", __func__);
    else if (n > 0)
        WLTst_log("[%s] PER## use RXPktCnt:::per=#err/#rxPkt\n", __func__);
    else
        WLTst_log("[%s] PER## No pktcnt to use:::per=0\n", __func__);
    uint32_t per = bcm4339_per(expected, n, p, r);
    *packets = n;
    *plcp = p;
    *fcs = f;
    *rate = per;
    WLTst_log("[%s] expectedPkt=%d\n", __func__, static_cast<int32_t>(expected));
    const struct {
        const char* name;
        const uint32_t* pair;
    } snaps[] = {{"crc", ctx->crc}, {"pkterr", ctx->pkterr}, {"rcvMulti", ctx->rcvMulti}, {"rcvUni", ctx->rcvUni}};
    for (const auto& s : snaps)
        for (int i = 0; i < 2; ++i)
            WLTst_log("[%s] %s[%d]=%d\n", __func__, s.name, i, static_cast<int32_t>(s.pair[i]));
    WLTst_log("[%s] pktcnt_perCtr[0]=%d\n", __func__, static_cast<int32_t>(ctx->pktcnt_perCtr[0]));
    WLTst_log("[%s] pktcnt_perCtr[1]=%d\n", __func__, static_cast<int32_t>(ctx->pktcnt_perCtr[1]));
    WLTst_log("[%s] #CRCErr=%d\n", __func__, static_cast<int32_t>(f));
    WLTst_log("[%s] #PktErr=%d\n", __func__, static_cast<int32_t>(p));
    WLTst_log("[%s] #rxMultiCast=%d\n", __func__, static_cast<int32_t>(diff(ctx->rcvMulti)));
    WLTst_log("[%s] #rxUniCast=%d\n", __func__, static_cast<int32_t>(diff(ctx->rcvUni)));
    WLTst_log("[%s] #Pkt=%d\n", __func__, static_cast<int32_t>(n));
    WLTst_log("[%s] PER=%d\n", __func__, static_cast<int32_t>(per));
    return 1;
}

// Requests a receive estimate by writing "phy_rxiqest"; bcm4339_WLTstCore_GetRSSI reads the result
// back under the same name.
int bcm4339_WLTstCore_SetRSSI(WLTstState* ctx, int32_t gain)
{
    WLTst_log("[%s] Start\n", __func__);
    // A negative gain selects the default of 1; other values keep their low eight bits. With g = 1
    // the word becomes 0x03510F03 | 0x10 = 0x03510F13.
    uint32_t g = gain < 0 ? 1u : static_cast<uint32_t>(gain) & 0xFF;
    uint32_t word = 0x03510F03u | (g << 4);
    // This table exists for the log alone. Apart from g its values are fixed text beside the
    // constant above, so changing the constant means changing them by hand.
    const struct {
        const char* name;
        uint32_t value;
    } fields[] = {{"extra_gain_3dBsteps", 0}, {"gain_correct", 3}, {"dig_lpf", 1}, {"lpf_hpc", 1},
                  {"resolution", 1},         {"sample", 15},      {"forcegaintype", g}, {"antenna", 3}};
    for (const auto& f : fields)
        WLTst_log("[%s] PAR_CHK(%s)=%u\n", __func__, f.name, f.value);
    if (bcm4339_WLTstCore_ioctl_setvar(ctx->ifname, "phy_rxiqest", &word, sizeof word)) {
        WLTst_log("[%s] ERR: Set phy_rxiqest..\n", __func__);
        return 0;
    }
    WLTst_log("[%s] SetRSSI=0x%X OK\n", __func__, word);
    return 1;
}

// Reads the estimate asked for by bcm4339_WLTstCore_SetRSSI, which has to run first. *rssi is
// written only on success.
int bcm4339_WLTstCore_GetRSSI(WLTstState* ctx, int16_t* rssi)
{
    WLTst_log("[%s] Start\n", __func__);
    uint32_t word = 0;
    if (bcm4339_WLTstCore_ioctl_getvar(ctx->ifname, "phy_rxiqest", &word, sizeof word)) {
        WLTst_log("[%s] ERR: Get phy_rxiqest..\n", __func__);
        return 0;
    }
    // The low ten bits hold a signed value, with bit 9 as its sign, and the result is twice that
    // value. For example 0x3D8 is 984, less 1024 is -40, and the result is -80. The range is -1024
    // to 1022, which fits int16_t.
    int32_t v = static_cast<int32_t>(word & 0x3FF);
    if (v & 0x200)
        v -= 0x400;
    *rssi = static_cast<int16_t>(2 * v);
    WLTst_log("[%s] GetRSSI=%d OK\n", __func__, *rssi);
    return 1;
}

// Only asks the driver to begin a scan; the access points are fetched later by
// bcm4339_WLTstCore_GetScanResults, and the caller has to leave time in between.
int bcm4339_WLTstCore_WlanScan(WLTstState* ctx)
{
    uint8_t p[WL_SCAN_PARAMS_LEN] = {};
    // An address of all ones is the broadcast BSSID, so the scan is not tied to a single access
    // point.
    memset(p + WL_SCAN_BSSID, 0xFF, 6);
    p[WL_SCAN_BSS_TYPE] = 2;
    p[WL_SCAN_TYPE] = 0;
    memset(p + WL_SCAN_NPROBES, 0xFF, 16); // probes, active, passive, home: -1
    if (bcm4339_WLTstCore_ioctl(ctx->ifname, WLC_SCAN, p, sizeof p, 1)) {
        WLTst_log("[%s] ERR:WLC_SCAN..\n", __func__);
        return 0;
    }
    return 1;
}

// Walks the variable-length records of a scan reply and writes their BSSIDs to list, separated by
// blanks. The return value is the number written, not the number the driver claims, so it matches
// the text even when the walk ends early. A nonzero size always leaves list terminated.
int32_t bcm4339_scan_walk(const uint8_t* buf, size_t n, char* list, size_t size)
{
    if (size)
        memset(list, 0, size);
    if (n < WL_SCAN_RESULTS_HEAD || size == 0)
        return 0;
    // The walk is bounded by the smallest of the bytes supplied, the length the reply states for
    // itself and the largest reply allowed. A zeroed buffer states length 0, so no record is read.
    size_t end = std::min<size_t>({n, get32(buf), WL_SCAN_RESULTS_LEN});
    uint32_t count = get32(buf + 8);
    size_t len = 0;
    int32_t placed = 0;
    size_t off = WL_SCAN_RESULTS_HEAD;
    for (uint32_t seen = 0; seen < count; ++seen) {
        // The fixed part of a record must lie inside the bounds before its length or BSSID is
        // read.
        if (off + WL_BSS_MIN > end)
            break;
        uint32_t elen = get32(buf + off + WL_BSS_LENGTH);
        // The step to the next record is this length, so a value below the minimum would stall the
        // walk or land inside the same record; a length of 0 would repeat one entry up to count
        // times.
        if (elen < WL_BSS_MIN)
            break;
        const uint8_t* b = buf + off + WL_BSS_BSSID;
        char bssid[18];
        snprintf(bssid, sizeof bssid, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
        WLTst_log("[%s] AP:%s..\n", "bcm4339_WLTstCore_GetScanResults", bssid);
        // The blank before it, the BSSID and the terminator must fit.
        if (len + (len ? 1 : 0) + 17 + 1 > size)
            break;
        if (len)
            list[len++] = ' ';
        // Copies the 17 characters without their terminator, which is added once after the loop.
        // Two entries need 17 + 1 + 17 + 1 = 36 bytes, so a list of 35 holds just one.
        memcpy(list + len, bssid, 17);
        len += 17;
        ++placed;
        off += elen;
    }
    list[len] = 0;
    return placed;
}

// Fetches the finished scan into a temporary buffer and leaves the parsing to bcm4339_scan_walk.
// On failure neither list nor *count is written.
int bcm4339_WLTstCore_GetScanResults(WLTstState* ctx, char* list, size_t size, int32_t* count)
{
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[WL_SCAN_RESULTS_LEN]());
    if (!buf) {
        WLTst_log("[%s] ERR:Fail buffer malloc..\n", __func__);
        return 0;
    }
    if (bcm4339_WLTstCore_ioctl(ctx->ifname, WLC_SCAN_RESULTS, buf.get(), WL_SCAN_RESULTS_LEN, 0)) {
        WLTst_log("[%s] ERR:WLC_SCAN_RESULTS..\n", __func__);
        return 0;
    }
    *count = bcm4339_scan_walk(buf.get(), WL_SCAN_RESULTS_LEN, list, size);
    return 1;
}

// Writes the offsets of one subband. The driver variable starts with a byte left at 0 here, and
// the offsets follow from byte 1.
int bcm4339_WLTstCore_RSSIOffset_Write(WLTstState* ctx, int32_t subband, int32_t count, const int8_t* values)
{
    // This limit comes before the copy into the fixed buffer, and the sign check also protects the
    // cast to size_t, where -1 would become a huge length.
    if (count < 0 || count > 6) {
        WLTst_log("[%s] Invalid #input data=%d \n", __func__, count);
        return 0;
    }
    if (subband < 0 || subband >= static_cast<int32_t>(WL_RSSI_SUBBANDS)) {
        WLTst_log("[%s] Invalid sideband=%d \n", __func__, subband);
        return 0;
    }
    const wl_rssi_offset_var& v = wl_rssi_offset_vars[subband];
    int8_t buf[WL_RSSI_OFFSET_BUF] = {};
    memcpy(buf + 1, values, static_cast<size_t>(count));
    // The count must match the chosen variable exactly, leading byte included: a variable of size
    // 4 takes 3 offsets, and 2 or 4 are refused before anything is sent.
    if (static_cast<uint32_t>(count) + 1 != v.size) {
        WLTst_log("[%s] ERR:%s invalid datasize=%d\n", __func__, v.name, count + 1);
        return 0;
    }
    WLTst_log("[%s] PAR_CHK: Write RSSI Offset=%s datasize=%u\n", __func__, v.name, v.size);
    for (int32_t i = 0; i <= count; ++i)
        WLTst_log("[%s] PAR_CHK: RSSI Offset Data[%d]=%d\n", __func__, i, buf[i]);
    // The length sent does not follow v.size: subband 0 sends 5 bytes and the others send the
    // whole buffer, with zeros after the last offset.
    uint32_t len = subband == 0 ? 5 : WL_RSSI_OFFSET_BUF;
    if (bcm4339_WLTstCore_ioctl_setvar(ctx->ifname, v.name, buf, len)) {
        WLTst_log("[%s] ERR:Write RSSI offset error...\n", __func__);
        return 0;
    }
    WLTst_log("[%s] Write RSSI Offset OK\n", __func__);
    return 1;
}

// Reads the offsets of one subband in the layout the write uses, so the count and values returned
// can be passed back to it. The caller's values array must hold one entry fewer than the
// variable's size, as no capacity is passed in.
int bcm4339_WLTstCore_RSSIOffset_Read(WLTstState* ctx, int32_t subband, int32_t* count, int8_t* values)
{
    if (subband < 0 || subband >= static_cast<int32_t>(WL_RSSI_SUBBANDS)) {
        WLTst_log("[%s] Invalid sideband=%d \n", __func__, subband);
        return 0;
    }
    const wl_rssi_offset_var& v = wl_rssi_offset_vars[subband];
    WLTst_log("[%s] PAR_CHK: Read RSSI Offset=%s datasize=%u\n", __func__, v.name, v.size);
    int8_t buf[WL_RSSI_OFFSET_BUF] = {};
    uint32_t len = subband == 0 ? 18 : WL_RSSI_OFFSET_BUF;
    if (bcm4339_WLTstCore_ioctl_getvar(ctx->ifname, v.name, buf, len)) {
        WLTst_log("[%s] ERR:Read RSSI offset error...\n", __func__);
        return 0;
    }
    *count = static_cast<int32_t>(v.size) - 1;
    // Skips the leading byte, which is not an offset; a variable of size 4 therefore yields 3
    // values.
    memcpy(values, buf + 1, static_cast<size_t>(*count));
    for (size_t i = 0; i < WL_RSSI_OFFSET_BUF; ++i)
        WLTst_log("[%s] PAR_CHK: RSSI Offset Data[%zu]=%d\n", __func__, i, buf[i]);
    WLTst_log("[%s] Read RSSI Offset OK\n", __func__);
    return 1;
}
