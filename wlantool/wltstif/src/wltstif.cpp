/*
 * Runs one WLAN radio test command per process. WLTstIF_main loads the saved state, lets the chip
 * layer initialise, and hands the arguments to WLTstIF_dispatch, which pairs them up and calls the
 * matching handler from the command table. A handler typically checks the state and the pair
 * count, parses options, calls a WLTst_ function, and only on success prints its reply and moves
 * wlState on. Since that state is carried between runs in a file, commands have an order: appinit,
 * then pwron, then a start and its matching stop, with pwroff leading back to the appinit state.
 * Negative results travel back to WLTstIF_main, which prints the error reply.
 */
#include "wltstif/wltstif.h"

#include "bcm4339/bcm4339.h"
#include "os/os.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Both pointers refer to locals of WLTstIF_main and are valid only while it runs. The handlers use
// them without a null check, so a handler must be reached through WLTstIF_main.
WLTstState* st = nullptr;
WLTstRuntime* rt = nullptr;

// The program's own name when there is no command to echo.
constexpr const char* PROGRAM = "dravo_wlan";

// Both bounds are inclusive and compared as numbers, so the callers depend on the order of the
// state constants. A new state placed between two existing ones is accepted by every range that
// spans it.
bool state_in(int32_t lo, int32_t hi) { return st->wlState >= lo && st->wlState <= hi; }

// Ties an option name to the handler's local that receives its value. The tables are built inside
// each call because dst points at that call's variables.
struct opt_row {
    const char* name;
    int32_t* dst;
};

// Stores each pair's value into its option's field; -97 for an option the
// command does not take.
template <size_t N>
int take(const WLTstPair* p, int n, const opt_row (&opts)[N])
{
    // An option that is absent leaves its field at the default the handler set beforehand. A
    // repeated option is stored twice, so the last one wins: "-c 1 -c 6" gives 6. Fields before an
    // unknown option are already written when the error returns, which does no harm as they are
    // the handler's locals.
    for (int i = 0; i < n; ++i) {
        const opt_row* o = nullptr;
        for (const opt_row& r : opts)
            if (strcasecmp(p[i].option, r.name) == 0)
                o = &r;
        if (!o)
            return WLTST_SYNTAXERR;
        *o->dst = WLTstIF_value(p[i].value);
    }
    return WLTST_OK;
}

void ok_reply(const char* option) { printf("%s %s\n", option, "OK"); }

void log_output(const char* fn, const char* option, int code)
{
    WLTst_log("[%s] %s OUTPUT:%s\n", fn, option, WLTstIF_result_name(code));
}

int state_file_read(WLTstState* s)
{
    // Zeroing first means that a missing file yields an all-zero state and a short file leaves
    // zeros in the part it does not cover. WLTstIF_main ignores the return value and relies on
    // this.
    memset(s, 0, sizeof *s);
    int fd = os_open(WLTST_STATE_FILE, O_RDONLY);
    if (fd < 0)
        return -1;
    auto* p = reinterpret_cast<uint8_t*>(s);
    size_t got = 0;
    // A read may deliver fewer bytes than asked, so the loop continues from where the last one
    // ended. An interrupted read is tried again; end of file or another error ends the loop, and
    // the function still returns 0.
    while (got < sizeof *s) {
        ssize_t n = os_read(fd, p + got, sizeof *s - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    os_close(fd);
    // Requests build their own records; this area carries nothing.
    memset(s->reqdata, 0, sizeof s->reqdata);
    return 0;
}

// The file is the raw memory image of WLTstState, with no version or length field. A change to the
// struct's layout therefore changes what an existing file means when the next run reads it.
void state_file_write(const WLTstState* s)
{
    int fd = os_open(WLTST_STATE_FILE, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    const auto* p = reinterpret_cast<const uint8_t*>(s);
    size_t put = 0;
    while (put < sizeof *s) {
        ssize_t n = os_write(fd, p + put, sizeof *s - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        put += static_cast<size_t>(n);
    }
    os_close(fd);
}

} // namespace

// Base 0 lets the prefix choose the radix: "11" is 11, "0x11" is 17 and "011" is 9. Parsing stops
// at the first character that does not fit, so "6x" is 6, and text without a number gives 0. The
// clamps matter where long is wider than 32 bits: 3000000000 becomes 2147483647 instead of
// wrapping to a negative number.
int32_t WLTstIF_value(const char* text)
{
    long v = strtol(text, nullptr, 0);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// ---- handlers --------------------------------------------------------------

static int WLTstIF_do_appinit(const char* option, const WLTstPair* p, int n)
{
    // Accepted only in the reset state, so a second appinit needs an appreset first.
    if (st->wlState != WLTST_RESET)
        return WLTST_STATEERR;
    if (n > 2)
        return WLTST_SYNTAXERR;
    int32_t userid = 0, logflg = 0;
    const opt_row opts[] = {{"-i", &userid}, {"-l", &logflg}};
    if (int r = take(p, n, opts))
        return r;
    // Only the low 8 bits of the id are kept: "-i 300" is stored as 44 (300 - 256), although the
    // log line below shows 300.
    st->wlCallId = static_cast<uint8_t>(userid);
    if (logflg) {
        // The flag is saved with the state, and that is how later runs know to open the log at
        // start. The log is opened here as well because WLTstIF_main made that decision before
        // this command set the flag.
        st->flags |= WLTST_LOGFLG;
        WLTst_log_open();
        WLTst_log("******APPINIT******\n");
        WLTst_log("[%s] Input: userid=%d, ", __func__, userid);
        WLTst_log("logflg=%d,\n", logflg);
    } else {
        st->flags &= static_cast<uint8_t>(~WLTST_LOGFLG);
        WLTst_log_close();
    }
    ok_reply(option);
    log_output(__func__, option, WLTST_OK);
    st->wlState = WLTST_APPINIT;
    return WLTST_OK;
}

static int WLTstIF_do_appreset(const char* option, const WLTstPair*, int)
{
    WLTst_log("[%s] Input: None\n", __func__);
    // Without clearing this bit, WLTstIF_main would write the state file again at the end of the
    // run and undo the unlink below. The wlState set further down therefore lives only until this
    // run ends.
    rt->flags &= static_cast<uint8_t>(~WLTST_RT_SAVE);
    os_unlink(WLTST_STATE_FILE); // a missing file is no error
    ok_reply(option);
    log_output(__func__, option, WLTST_OK);
    st->wlState = WLTST_RESET;
    return WLTST_OK;
}

static int WLTstIF_do_appstate(const char* option, const WLTstPair*, int)
{
    // Reduces the masked bit to 0 or 1, so the reply does not depend on which bit the flag uses.
    int logflg = st->flags & WLTST_LOGFLG ? 1 : 0;
    // pRevInfo starts as null in WLTstIF_main. If it is still null here, the revision field is
    // printed empty and two spaces follow "OK".
    const char* rev = rt->pRevInfo ? rt->pRevInfo : "";
    printf("%s %s ", option, "OK");
    printf("%s %d %d %d\n", rev, st->wlCallId, st->wlState, logflg);
    WLTst_log("[%s] pRevInfo=%s, wlCallId=%d, ", __func__, rev, st->wlCallId);
    WLTst_log("wlState=%d, logFlg=0x%X\n", st->wlState, logflg);
    return WLTST_OK;
}

static int WLTstIF_do_appclrlog(const char*, const WLTstPair*, int)
{
    // The log is closed before its file is removed. The log flag in the state is left alone, so if
    // logging was on, the next run opens the log again. This handler prints no reply line on
    // success.
    WLTst_log_close();
    os_unlink(WLTST_LOG_FILE);
    return WLTST_OK;
}

static int WLTstIF_do_pwron(const char* option, const WLTstPair* p, int n)
{
    if (st->wlState != WLTST_APPINIT)
        return WLTST_STATEERR;
    if (n > 1)
        return WLTST_SYNTAXERR;
    // Without "-if" the name stays empty and is passed on like that; the zero fill also keeps a
    // name of 15 characters terminated.
    WLTstPwrOnPar par{};
    for (int i = 0; i < n; ++i) {
        // Interface names have at most 15 characters (16 with the NUL).
        if (strcasecmp(p[i].option, "-if") != 0 || strlen(p[i].value) > 15)
            return WLTST_SYNTAXERR;
        memset(par.ifname, 0, sizeof par.ifname);
        strncpy(par.ifname, p[i].value, 15);
    }
    WLTst_log("[%s] ###### WLAN POWER ON ######\n", __func__);
    WLTst_log("[%s] Input: ifname=%s, \n", __func__, par.ifname);
    int r = WLTst_pwron(&par);
    // As in the other handlers, a negative result leaves before the reply and the state change.
    // WLTstIF_main then prints the only reply line, and wlState still describes the situation
    // before the command.
    if (r < 0)
        return r;
    ok_reply(option);
    log_output(__func__, option, r);
    st->wlState = WLTST_IDLE;
    return r;
}

// The commands that take no option and only run their sequence.
static int simple(const char* fn, const char* option, int n, int32_t lo, int32_t hi, int32_t next, int (*seq)())
{
    // The state is tested before the arguments, so a command that is wrong on both counts reports
    // the state error. A negative next means the command leaves wlState as it is.
    if (!state_in(lo, hi))
        return WLTST_STATEERR;
    if (n > 0)
        return WLTST_SYNTAXERR;
    WLTst_log("[%s] Input: None\n", fn);
    int r = seq();
    if (r < 0)
        return r;
    ok_reply(option);
    log_output(fn, option, r);
    if (next >= 0)
        st->wlState = next;
    return r;
}

static int WLTstIF_do_pwroff(const char* option, const WLTstPair*, int n)
{
    // Repeats the checks made in simple() so that the banner is logged only when the power-off
    // sequence will really be started. Keep the two conditions in step.
    if (state_in(WLTST_IDLE, WLTST_TXBURST) && n == 0)
        WLTst_log("[%s] ###### WLAN POWER OFF ######\n", __func__);
    return simple(__func__, option, n, WLTST_IDLE, WLTST_TXBURST, WLTST_APPINIT, WLTst_pwroff);
}

static int WLTstIF_do_fwdload(const char* option, const WLTstPair*, int n)
{
    return simple(__func__, option, n, WLTST_IDLE, WLTST_IDLE, -1, WLTst_fwdload);
}

static int WLTstIF_do_getid(const char* option, const WLTstPair*, int n)
{
    // There is no state check here, so the id can be asked for in any state, as with scan and
    // gettxdef.
    if (n > 0)
        return WLTST_SYNTAXERR;
    WLTst_log("[%s] Input: none\n", __func__);
    WLTstIdPar par{};
    int r = WLTst_getid(&par);
    if (r < 0)
        return r;
    printf("%s %s %s\n", option, "OK", par.id);
    log_output(__func__, option, r);
    WLTst_log("[%s] id=%s\n", __func__, par.id);
    return r;
}

static int WLTstIF_do_txsetpwr(const char* option, const WLTstPair* p, int n)
{
    if (!state_in(WLTST_TXSTA, WLTST_TXBURST))
        return WLTST_STATEERR;
    if (n > 1)
        return WLTST_SYNTAXERR;
    // Without "-pw" the command does not keep the current power; it sends 0.
    int32_t power = 0;
    const opt_row opts[] = {{"-pw", &power}};
    if (int r = take(p, n, opts))
        return r;
    WLTst_log("[%s] Input: power=%d, \n", __func__, power);
    int r = WLTst_txsetpwr(power);
    if (r < 0)
        return r;
    ok_reply(option);
    log_output(__func__, option, r);
    return r;
}

static int WLTstIF_do_rxstastart(const char* option, const WLTstPair* p, int n)
{
    if (st->wlState != WLTST_IDLE)
        return WLTST_STATEERR;
    if (n > 2)
        return WLTST_SYNTAXERR;
    WLTstRxStaPar par{0, 0};
    const opt_row opts[] = {{"-c", &par.channel}, {"-b", &par.bandwidth}};
    if (int r = take(p, n, opts))
        return r;
    WLTst_log("[%s] Input: channel=%d, bandwidth=%d, \n", __func__, par.channel, par.bandwidth);
    int r = WLTst_rxstastart(&par);
    if (r < 0)
        return r;
    ok_reply(option);
    log_output(__func__, option, r);
    st->wlState = WLTST_RXSTA;
    return r;
}

static int WLTstIF_do_rxstastop(const char* option, const WLTstPair* p, int n)
{
    if (st->wlState != WLTST_RXSTA)
        return WLTST_STATEERR;
    if (n > 1)
        return WLTST_SYNTAXERR;
    // One struct serves both directions: expected goes in from "-p", or 0 if not given, and the
    // counters and rate printed below come back in it.
    WLTstRxStopPar par{};
    const opt_row opts[] = {{"-p", &par.expected}};
    if (int r = take(p, n, opts))
        return r;
    WLTst_log("[%s] Input: expected=%d, \n", __func__, par.expected);
    int r = WLTst_rxstastop(&par);
    if (r < 0)
        return r;
    printf("%s %s %d %d %d %d\n", option, "OK", static_cast<int>(par.packets), static_cast<int>(par.plcp_errors),
           static_cast<int>(par.fcs_errors), static_cast<int>(par.rate));
    log_output(__func__, option, r);
    WLTst_log("[%s] numpkt=%d, no_errors=%d, crc_err=%d, per=%d\n", __func__, static_cast<int>(par.packets),
              static_cast<int>(par.plcp_errors), static_cast<int>(par.fcs_errors), static_cast<int>(par.rate));
    // Reached only after a successful stop. After a failed one the state remains WLTST_RXSTA, so
    // the stop can be issued again.
    st->wlState = WLTST_IDLE;
    return r;
}

static int WLTstIF_do_rxcwstart(const char* option, const WLTstPair* p, int n)
{
    if (st->wlState != WLTST_IDLE)
        return WLTST_STATEERR;
    if (n > 3)
        return WLTST_SYNTAXERR;
    // Channel defaults to 0, but gain and bandwidth start at -1, so the chip layer can tell an
    // option that was left out from an explicit 0.
    WLTstRxCwPar par{0, -1, -1};
    const opt_row opts[] = {{"-c", &par.channel}, {"-g", &par.gain}, {"-b", &par.bandwidth}};
    if (int r = take(p, n, opts))
        return r;
    WLTst_log("[%s] Input: channel=%d, forcegain=%d, bandwidth=%d, \n", __func__, par.channel, par.gain,
              par.bandwidth);
    int r = WLTst_rxcwstart(&par);
    if (r < 0)
        return r;
    ok_reply(option);
    log_output(__func__, option, r);
    st->wlState = WLTST_RXCW;
    return r;
}

static int WLTstIF_do_rxcwstop(const char* option, const WLTstPair*, int n)
{
    WLTst_log("%s\n", __func__);
    // This handler makes its own checks instead of using simple(), because its sequence returns a
    // reading that belongs in the reply. It also logs the reason for a refusal.
    if (st->wlState != WLTST_RXCW) {
        WLTst_log("%s STATE ERROR!\n", __func__);
        return WLTST_STATEERR;
    }
    if (n > 0) {
        WLTst_log("%s PARAM CNT ERROR!\n", __func__);
        return WLTST_SYNTAXERR;
    }
    WLTst_log("[%s] Input:none \n", __func__);
    int16_t rssi = 0;
    int r = WLTst_rxcwstop(&rssi);
    if (r < 0)
        return r;
    printf("%s %s %d\n", option, "OK", rssi);
    log_output(__func__, option, r);
    WLTst_log("[%s] rssi=%d,\n", __func__, rssi);
    st->wlState = WLTST_IDLE;
    return r;
}

static int WLTstIF_do_txstastart(const char* option, const WLTstPair* p, int n)
{
    if (st->wlState != WLTST_IDLE)
        return WLTST_STATEERR;
    WLTstTxBurstPar def{};
    // The defaults are fetched first so that options override them one by one: "-c 6" changes the
    // channel and leaves rate, mode, power and bandwidth as WLTst_gettxdef gave them. If the fetch
    // fails, the struct is cleared again, so partly filled values are not used.
    if (WLTst_gettxdef(&def) < 0)
        def = {};
    if (n > 5)
        return WLTST_SYNTAXERR;
    WLTstTxStaPar par{def.channel, def.rate, def.mode, def.power, def.bandwidth};
    const opt_row opts[] = {{"-c", &par.channel}, {"-r", &par.rate}, {"-m", &par.mode}, {"-pw", &par.power},
                            {"-b", &par.bandwidth}};
    if (int r = take(p, n, opts))
        return r;
    WLTst_log("[%s] Input: channel=%d, rate=%d, mode=%d, power=%d, bandwidth=%d, \n", __func__, par.channel,
              par.rate, par.mode, par.power, par.bandwidth);
    int r = WLTst_txstastart(&par);
    if (r < 0)
        return r;
    ok_reply(option);
    log_output(__func__, option, r);
    st->wlState = WLTST_TXSTA;
    return r;
}

static int WLTstIF_do_txstastop(const char* option, const WLTstPair*, int n)
{
    return simple(__func__, option, n, WLTST_TXSTA, WLTST_TXSTA, WLTST_IDLE, WLTst_txstastop);
}

static int WLTstIF_do_txbstart(const char* option, const WLTstPair* p, int n)
{
    if (st->wlState != WLTST_IDLE)
        return WLTST_STATEERR;
    WLTstTxBurstPar par{};
    // Same defaulting as in txstastart, but the options write straight into the struct that held
    // the defaults. All nine of its fields can be overridden.
    if (WLTst_gettxdef(&par) < 0)
        par = {};
    if (n > 9)
        return WLTST_SYNTAXERR;
    const opt_row opts[] = {{"-c", &par.channel}, {"-r", &par.rate},     {"-p", &par.preamble},
                            {"-l", &par.length},  {"-i", &par.interval}, {"-m", &par.mode},
                            {"-pw", &par.power},  {"-b", &par.bandwidth}, {"-d", &par.dpd}};
    if (int r = take(p, n, opts))
        return r;
    WLTst_log("[%s] Input: channel=%d, rate=%d, preamble=%d, length=%d, interval=%d, mode=%d, power=%d, "
              "bandwidth=%d, dpd=%d, \n",
              __func__, par.channel, par.rate, par.preamble, par.length, par.interval, par.mode, par.power,
              par.bandwidth, par.dpd);
    int r = WLTst_txbstart(&par);
    if (r < 0)
        return r;
    ok_reply(option);
    log_output(__func__, option, r);
    st->wlState = WLTST_TXBURST;
    return r;
}

static int WLTstIF_do_txbstop(const char* option, const WLTstPair*, int n)
{
    return simple(__func__, option, n, WLTST_TXBURST, WLTST_TXBURST, WLTST_IDLE, WLTst_txbstop);
}

static int WLTstIF_do_scan(const char* option, const WLTstPair*, int n)
{
    if (n > 0)
        return WLTST_SYNTAXERR;
    WLTst_log("[%s] Input : none \n", __func__);
    WLTstScanPar par{};
    int r = WLTst_scan(&par);
    if (r < 0)
        return r;
    printf("%s %s ", option, "OK");
    // The leading 1 or 0 says whether anything was found and is not the number of access points:
    // with three found, the reply still starts with "1" followed by the list.
    if (par.count > 0)
        printf("1 %s\n", par.list);
    else
        printf("0 None\n");
    log_output(__func__, option, r);
    WLTst_log("[%s] access points:%s\n", __func__, par.list);
    return r;
}

static int WLTstIF_do_gettxdef(const char* option, const WLTstPair*, int n)
{
    if (n > 0)
        return WLTST_SYNTAXERR;
    WLTst_log("[%s] Input: none\n", __func__);
    WLTstTxBurstPar d{};
    int r = WLTst_gettxdef(&d);
    if (r < 0)
        return r;
    printf("%s %s ", option, "OK");
    printf("%d %d %d %d %d %d %d %d %d\n", d.channel, d.rate, d.preamble, d.length, d.interval, d.mode, d.power,
           d.bandwidth, d.dpd);
    log_output(__func__, option, r);
    WLTst_log("[%s] channel=%d rate=%d preamble=%d length=%d interval=%d mode=%d power=%d bandwidth=%d "
              "digital_predistortion=%d\n",
              __func__, d.channel, d.rate, d.preamble, d.length, d.interval, d.mode, d.power, d.bandwidth, d.dpd);
    return r;
}

static int WLTstIF_do_rssioffwrite(const char* option, const WLTstPair* p, int n)
{
    if (st->wlState != WLTST_IDLE)
        return WLTST_STATEERR;
    if (n > 7)
        return WLTST_SYNTAXERR;
    // take() cannot serve here, since it would overwrite one field for each repeated "-d". This
    // loop appends the values in command-line order instead. The limit of seven pairs above leaves
    // room for one "-s" and six "-d".
    WLTstRssiOffPar par{};
    // Six values end the walk: what follows is not looked at.
    for (int i = 0; i < n && par.count < 6; ++i) {
        // "-s" may stand before or between the values, as long as it comes before the sixth one.
        if (strcasecmp(p[i].option, "-s") == 0)
            par.subband = WLTstIF_value(p[i].value);
        else if (strcasecmp(p[i].option, "-d") == 0)
            par.values[par.count++] = static_cast<int8_t>(WLTstIF_value(p[i].value) & 0xFF);
        else
            return WLTST_SYNTAXERR;
    }
    WLTst_log("[%s] Input: subband=%d, dataCnt=%d, \n", __func__, par.subband, par.count);
    int r = WLTst_rssioffwrite(&par);
    if (r < 0)
        return r;
    ok_reply(option);
    log_output(__func__, option, r);
    return r;
}

static int WLTstIF_do_rssioffread(const char* option, const WLTstPair* p, int n)
{
    if (st->wlState != WLTST_IDLE)
        return WLTST_STATEERR;
    if (n > 1)
        return WLTST_SYNTAXERR;
    WLTstRssiOffPar par{};
    const opt_row opts[] = {{"-s", &par.subband}};
    if (int r = take(p, n, opts))
        return r;
    WLTst_log("[%s] Input: subband=%d, \n", __func__, par.subband);
    int r = WLTst_rssioffread(&par);
    if (r < 0)
        return r;
    printf("%s %s ", option, "OK");
    // The count comes from the chip layer, so the second condition keeps this loop, and the log
    // loop below, within the first eight values. Each value is followed by a space, the last one
    // included.
    for (int32_t i = 0; i < par.count && i < 8; ++i)
        printf("%d ", par.values[i]);
    printf("\n");
    log_output(__func__, option, r);
    for (int32_t i = 0; i < par.count && i < 8; ++i)
        WLTst_log("[%s] offset[%d]=%d\n", __func__, i, par.values[i]);
    return r;
}

// ---- tables and the run -----------------------------------------------------

const WLTstCmdEntry WLTstIF_cmd_tab[] = {
    {"-appinit", WLTstIF_do_appinit},
    {"-appreset", WLTstIF_do_appreset},
    {"-appstate", WLTstIF_do_appstate},
    {"-appclrlog", WLTstIF_do_appclrlog},
    {"-pwron", WLTstIF_do_pwron},
    {"-pwroff", WLTstIF_do_pwroff},
    {"-fwdload", WLTstIF_do_fwdload},
    {"-getid", WLTstIF_do_getid},
    {"-txsetpwr", WLTstIF_do_txsetpwr},
    {"-rxstastart", WLTstIF_do_rxstastart},
    {"-rxstastop", WLTstIF_do_rxstastop},
    {"-rxcwstart", WLTstIF_do_rxcwstart},
    {"-rxcwstop", WLTstIF_do_rxcwstop},
    {"-txstastart", WLTstIF_do_txstastart},
    {"-txstastop", WLTstIF_do_txstastop},
    {"-txbstart", WLTstIF_do_txbstart},
    {"-txbstop", WLTstIF_do_txbstop},
    {"-scan", WLTstIF_do_scan},
    {"-gettxdef", WLTstIF_do_gettxdef},
    {"-rssioffwrite", WLTstIF_do_rssioffwrite},
    {"-rssioffread", WLTstIF_do_rssioffread},
    {nullptr, nullptr},
};

// WLTstIF_result_name searches this table up to the row with the null name, so that row has to
// stay last. A new result code needs a row here, or its error reply reads "unknown_error".
const WLTstResultEntry WLTstIF_result_tab[] = {
    {"eDRTEST_ERROR", WLTST_ERROR},
    {"eDRTEST_SYSERR", WLTST_SYSERR},
    {"eDRTEST_UNKNOWNCMD", WLTST_UNKNOWNCMD},
    {"eDRTEST_SYNTAXERR", WLTST_SYNTAXERR},
    {"eDRTEST_STATEERR", WLTST_STATEERR},
    {"eDRTEST_UNSUPPORTED", WLTST_UNSUPPORTED},
    {"OK", WLTST_OK},
    {"eDRTEST_DONOTHING", WLTST_DONOTHING},
    {"eDRTEST_HELP", WLTST_HELP},
    {nullptr, 0},
};

// Returns null for a code that is not in the table; print_error and WLTstIF_main both replace that
// with a fixed text.
const char* WLTstIF_result_name(int code)
{
    for (const WLTstResultEntry* r = WLTstIF_result_tab; r->name; ++r)
        if (r->code == code)
            return r->name;
    return nullptr;
}

void WLTstIF_print_error(int argc, char** argv, int code)
{
    // Success and positive results print nothing here, because the handler has already replied
    // where it has a reply.
    if (code >= 0)
        return;
    const char* name = WLTstIF_result_name(code);
    // Echoes the command as it was typed, whereas a successful reply uses the table's spelling.
    printf("%s %s\n", argc > 1 ? argv[1] : PROGRAM, name ? name : "unknown_error");
}

int WLTstIF_dispatch(int argc, char** argv, const WLTstCmdEntry* table)
{
    if (!table)
        return WLTST_SYSERR;
    if (argc <= 1)
        return WLTST_SYNTAXERR;
    const WLTstCmdEntry* row = nullptr;
    // The match ignores case and the first fitting row wins. The walk ends only at a row with a
    // null option, so any table passed in needs one.
    for (const WLTstCmdEntry* r = table; r->option; ++r)
        if (strcasecmp(argv[1], r->option) == 0) {
            row = r;
            break;
        }
    if (!row)
        return WLTST_UNKNOWNCMD;
    // A row with a name but no handler marks a command that is known but not supported, which
    // gives a different result from an unknown name.
    if (!row->handler)
        return WLTST_UNSUPPORTED;
    WLTstPair pairs[WLTST_MAX_PAIRS];
    int n = 0;
    // Only complete pairs are taken. For "-txbstart -c 6 -r" n is 1, and the lone "-r" is dropped
    // without an error. Pairs beyond WLTST_MAX_PAIRS are dropped too. The entries point into argv
    // and nothing is copied.
    for (int i = 2; i + 1 < argc && n < WLTST_MAX_PAIRS; i += 2)
        pairs[n++] = {argv[i], argv[i + 1]};
    // Passing the table's name makes the reply uniform: "-SCAN" is answered with "-scan OK".
    return row->handler(row->option, pairs, n);
}

int WLTstIF_main(int argc, char** argv)
{
    WLTstState state;
    WLTstRuntime run{0, nullptr};
    // The pointers must be set before dispatch, because the handlers reach the state only through
    // them.
    st = &state;
    rt = &run;
    state_file_read(&state);
    // Saving is on by default and a handler can turn it off, as appreset does. It does not depend
    // on the result, so the state is also written after a failed command.
    run.flags |= WLTST_RT_SAVE;
    if (state.flags & WLTST_LOGFLG)
        WLTst_log_open();
    bcm4339_WLTst_Init(&state, &run);
    int result = WLTstIF_dispatch(argc, argv, WLTstIF_cmd_tab);
    if (result != 0) {
        WLTstIF_print_error(argc, argv, result);
        const char* name = WLTstIF_result_name(result);
        WLTst_log("[%s] %s OUTPUT: %s\n", "main", argc > 1 ? argv[1] : PROGRAM, name ? name : "unknown_error");
    }
    // The reply leaves before the state file is saved.
    fflush(stdout);
    WLTst_log_close();
    if (run.flags & WLTST_RT_SAVE)
        state_file_write(&state);
    // state and run are about to go out of scope, so the attached operations and both file-level
    // pointers are dropped before returning.
    WLTst_attach_ops(nullptr);
    st = nullptr;
    rt = nullptr;
    return result;
}
