/*
 * Turns parsed station commands into calls of the WLAN layer and prints one answer line for each.
 * A handler deals with help, reads its values, checks the module's flags where the command depends
 * on them, calls the layer and maps the result to a result word, which it returns. Power-up has to
 * succeed before the radio tests run; the calibration and RSSI offset commands skip that check. A
 * successful static or burst transmit marks the transmitter busy, which the power setting requires
 * and which idle, power-down or the next test that needs a quiet transmitter clears.
 */
#include "f_wlan/f_wlan.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "scf/scf.h"
#include "wlan/wlan.h"

namespace {

constexpr uint32_t G = DCP_GRP_PRODUCTION;

// Handlers fetch values by their position in the scan format, so the two must change together: the
// burst power is the seventh field and is read as index 6. Lists arrive as one %t text that the
// handler splits itself. New rows go before the end marker.
const dcp_cmd_row f_wlan_cmd_tab[] = {
    {"wlpu", "(0,1)", "%d", "start(mode)", do_wlan_wlpu, G},
    {"wlpd", "", "", "stop()", do_wlan_wlpd, G},
    {"wtfd", "", "", "fwdl()", do_wlan_wtfd, G},
    {"wlid", "(0,1)", "%d", "id(type)", do_wlan_wlid, G},
    {"wtxg", "(1.00-255.00)", "%f", "wtxg(pwr)", do_wlan_wtxg, G},
    {"wsrx", "(0,1)(1-14)(0-10)", "%d,%d,%d", "wsrx(action,channel,bw)", do_wlan_wsrx, G},
    {"wlrx", "(0,1)(1-14)(0-10)(0-10)", "%d,%d,%d,%d", "wlrx(action,channel,gain,bw)", do_wlan_wlrx, G},
    {"wstx", "(1-14)(0-12)(0-2)(1-17)(0-10)", "%d,%d,%d,%d,%d", "stx(ch,rate,mode,pwr,bw)", do_wlan_wstx, G},
    {"wbtx", "(1-252)(0-44)(0-4)(32-2400)(30-1000)(0-4)(1.0-16.0)(0-2)(0-1)", "%d,%d,%d,%d,%d,%d,%f,%d,%d",
     "btx(ch,rate,pre,len,interval,mode,pwr,bandwidth,dpd)", do_wlan_wbtx, G},
    {"widl", "", "", "idle()", do_wlan_widl, G},
    {"wbcx", "", "%t", "test coex(...)", do_wlan_wbcx, G},
    {"wlst", "", "%t", "run selftest(...)", do_wlan_wlst, G},
    {"wlscan", "", "", "scan()", do_wlan_wlscan, G},
    {"wlcg", "(0-65000)(0-1)(0-0xFF)", "%d,%d,%t", "wlcg(itemid,action,data1,...)", do_wlan_wlcg, G},
    {"wlro", "(0-1)(0-10)(0-0xFF)", "%d,%d,%t", "wlro(action,subband,data1,...)", do_wlan_wlro, G},
    DCP_CMD_END,
};
dcp_cmd_lnk f_wlan_cmd_lnk;

std::atomic<uint32_t> wlan_started{0};
// Becomes 1 only after the layer accepted a transmit. A failed stop leaves it at 1, so the next
// command that needs the transmitter quiet tries the stop again.
std::atomic<uint32_t> in_tx{0};
// Cleared at power-down, so the firmware is loaded again after the next power-up.
std::atomic<uint32_t> wlan_fwdl{0};

// An answer line without a result word.
constexpr int NO_RESULT = 5;
// Element counts, not byte counts: the self-test and RSSI lists hold 32-bit values, the
// coexistence and calibration lists bytes.
constexpr int COEX_MAX = 10, SELFTEST_MAX = 20, CAL_MAX = 32, RSSI_MAX = 6;

int blank(int id, const char* name, int result) { return dcp_answer(id, name, result, DCP_BLANK); }
// The text goes through "%s" because it may come from the layer, as scan results do, and a percent
// sign in it must not act as a format. Handing the result back lets a handler print and return in
// one statement.
int text(int id, const char* name, const char* txt, int result)
{
    dcp_printf(id, name, "%s", txt);
    return result;
}

// The caller picks the result word, since commands differ here: power-down, firmware download, ID
// and power setting answer SYNTAX, the others ERROR.
int not_up(int id, const char* name, int result) { return text(id, name, "The chip is not powered up yet!", result); }

// A layer result as the station sees it: 4 (not supported) is NOT FOUND.
int layer_result(int r) { return r == 0 ? DCP_OK : r == WLAN_NOT_SUPPORTED ? DCP_NOT_FOUND : DCP_ERROR; }

// Stops a running transmit test; false when that failed and was answered.
bool stop_tx_first(int id, const char* name, const char* fail_text = " ")
{
    if (in_tx.load() != 1)
        return true;
    // On failure the answer line is already printed, so the caller must return DCP_ERROR without
    // printing another.
    if (wlan_stop_tx() != 0) {
        text(id, name, fail_text, DCP_ERROR);
        return false;
    }
    in_tx = 0;
    return true;
}

// The value text with its blanks removed; nullptr when none was given.
char* cleaned(int count, dcp_val* p_val, int i)
{
    // The text is edited in place, so the parsed value itself changes. A text of blanks alone
    // counts as not given.
    char* t = dcp_text(count, p_val, i);
    if (!t)
        return nullptr;
    scf_clean(t, " \t");
    return *t ? t : nullptr;
}

// Joined "," list of printf forms of each element.
template <class T>
void join(char* out, size_t room, const char* form, const T* v, int n)
{
    size_t len = 0;
    out[0] = 0;
    // At least two bytes must be free before an element starts, one for the comma and one for the
    // terminator. With n at 0 the result is an empty string.
    for (int i = 0; i < n && len + 1 < room; ++i) {
        if (i)
            out[len++] = ',';
        // snprintf returns the length it wanted, not what it wrote. When an element is cut short,
        // len reaches or passes room and the loop ends, with the text still terminated.
        int w = snprintf(out + len, room - len, form, static_cast<unsigned>(v[i]));
        len += static_cast<size_t>(w);
    }
}

} // namespace

void f_wlan_init()
{
    // Only the flags are reset here; the chip itself is not touched.
    wlan_started = 0;
    in_tx = 0;
    wlan_fwdl = 0;
    dcp_cmd_add(f_wlan_cmd_tab, &f_wlan_cmd_lnk);
}

int do_wlan_wlpu(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "wlpu";
    uint32_t mode = count == 1 ? dcp_uint(count, p_val, 0) : 0;
    // The range is tested before help is looked at. Without a value the mode is 0.
    if (mode >= 2)
        return text(id, name, "Parameter out of range (0-1)", DCP_ERROR);
    if (action == DCP_HELP)
        return dcp_help(id, name, {"WLAN power up", " "});
    // Stays ERROR when the chip is already started, so a second wlpu fails without calling the
    // layer. A failed start leaves the flag at 0 and can be repeated.
    int r = DCP_ERROR;
    if (wlan_started.load() == 0) {
        r = layer_result(wlan_start(mode));
        if (r == DCP_OK)
            wlan_started = 1;
    }
    return blank(id, name, r);
}

int do_wlan_wlpd(int id, unsigned action, int, dcp_val*)
{
    const char* name = "wlpd";
    if (action == DCP_HELP)
        return dcp_help(id, name, {"WLAN power down", " "});
    if (wlan_started.load() == 0)
        return not_up(id, name, DCP_SYNTAX);
    // A failed stop is reported; the flags clear all the same, as the
    // driver stays usable and the next power-up finds it ready.
    int done = wlan_stop();
    wlan_started = 0;
    wlan_fwdl = 0;
    in_tx = 0;
    // wlan_stop reports success as non-zero, the reverse of calls such as wlan_start.
    return blank(id, name, dcp_ok_if(done != 0));
}

int do_wlan_wtfd(int id, unsigned action, int, dcp_val*)
{
    const char* name = "wtfd";
    if (action == DCP_HELP)
        return dcp_help(id, name, {"WLAN firmware download", " "});
    if (wlan_started.load() == 0)
        return not_up(id, name, DCP_SYNTAX);
    // The download runs once per power-up; later calls answer OK without touching the layer. Here
    // too a return of 0 means failure.
    if (wlan_fwdl.load() == 0) {
        if (wlan_fw_dl() == 0)
            return blank(id, name, DCP_ERROR);
        wlan_fwdl = 1;
    }
    return blank(id, name, DCP_OK);
}

int do_wlan_wlid(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "wlid";
    if (action == DCP_HELP)
        return dcp_help(id, name, {"Retrieves WLAN ID", "ver(0=read chip id)", "ver(1=read nvs version id)"});
    auto type = static_cast<uint8_t>(dcp_uint(count, p_val, 0));
    if (wlan_started.load() == 0)
        return not_up(id, name, DCP_SYNTAX);
    // Done before the type is examined, so even a type other than 0 or 1 ends a running transmit.
    if (!stop_tx_first(id, name))
        return DCP_ERROR;
    char txt[WLAN_TXT_LEN] = {};
    int r;
    if (type == 0)
        r = wlan_chip_id(txt);
    else if (type == 1)
        r = wlan_nvs_id(txt);
    else
        return blank(id, name, DCP_SYNTAX);
    // Guarantees a terminated string even if the layer filled the whole buffer.
    txt[sizeof txt - 1] = 0;
    if (r != 0)
        return blank(id, name, layer_result(r));
    return *txt ? text(id, name, txt, DCP_OK) : blank(id, name, DCP_OK);
}

int do_wlan_wtxg(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "wtxg";
    if (action == DCP_HELP)
        return dcp_help(id, name, {"WLAN Tx Power setting"});
    int32_t power = count == 1 ? dcp_int(count, p_val, 0) : 15;
    if (wlan_started.load() == 0)
        return not_up(id, name, DCP_SYNTAX);
    // The reverse of the other tests: it adjusts a transmit that is already running, and neither
    // starts nor stops one. Without a value the power is 15.
    if (in_tx.load() == 0)
        return text(id, name, "Not in Tx!", DCP_SYNTAX);
    return blank(id, name, layer_result(wlan_tx_gain(power)));
}

int do_wlan_wsrx(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "wsrx";
    if (action == DCP_HELP)
        return dcp_help(id, name, {"WLAN Static RX"});
    auto act = static_cast<uint8_t>(dcp_uint(count, p_val, 0));
    if (wlan_started.load() == 0)
        return not_up(id, name, DCP_ERROR);
    if (!stop_tx_first(id, name))
        return DCP_ERROR;
    if (act == 1) {
        if (count < 2)
            return blank(id, name, DCP_SYNTAX);
        uint32_t bw = count > 2 ? dcp_uint(count, p_val, 2) : 0;
        return blank(id, name, layer_result(wlan_rx_static_start(dcp_uint(count, p_val, 1), bw)));
    }
    if (act != 0)
        return blank(id, name, DCP_SYNTAX);
    // Reception is stopped before the counters are read, and also before the expected count is
    // checked, so a refused count still ends the test.
    int r = wlan_rx_static_stop();
    if (r != 0)
        return blank(id, name, layer_result(r));
    wlan_rx_stat st = {};
    // With action 0 the second value is the number of packets expected, not a channel: "wsrx=0,10"
    // means ten. An explicit 0 is refused, while leaving the value out is allowed.
    st.expected = dcp_uint(count, p_val, 1);
    if (count == 2 && st.expected == 0)
        return blank(id, name, DCP_SYNTAX);
    if (wlan_rx_static_stat(&st) != 0)
        return text(id, name, "Failed to get counters!", DCP_NOT_FOUND);
    dcp_printf(id, name, "%d,%d,%d", static_cast<int>(st.packets), static_cast<int>(st.plcp_errors),
               static_cast<int>(st.per));
    return DCP_OK;
}

int do_wlan_wlrx(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "wlrx";
    if (action == DCP_HELP)
        return dcp_help(id, name, {"WLAN RX CW RSSI"});
    int32_t act = dcp_int(count, p_val, 0);
    uint32_t channel = dcp_uint(count, p_val, 1);
    // -1 marks a value that was not given, because 0 is a valid setting for both gain and
    // bandwidth.
    int32_t gain = dcp_int(count, p_val, 2, -1);
    int32_t bw = dcp_int(count, p_val, 3, -1);
    if (wlan_started.load() == 0)
        return not_up(id, name, DCP_ERROR);
    if (!stop_tx_first(id, name))
        return DCP_ERROR;
    if (act != 0) {
        // The answer line is printed before the start is tried, so the outcome shows only in the
        // returned result.
        dcp_empty(id, name, DCP_BLANK);
        if (count < 2)
            return DCP_SYNTAX;
        return layer_result(wlan_rx_cw_rssi_start(channel, gain, bw));
    }
    int16_t rssi = 0;
    int r = wlan_rx_cw_rssi_stop(&rssi);
    if (r != 0)
        return blank(id, name, layer_result(r));
    // Eighths of a dB, truncated toward zero; -0.50 keeps its sign.
    int mag = rssi < 0 ? -rssi : rssi;
    // The sign is printed separately because integer division loses it below one dB: -4 gives
    // "-0.50". For -13, 13 / 8 is 1 and 5 * 100 / 8 is 62, so it prints "-1.62".
    dcp_printf(id, name, "%s%d.%02d", rssi < 0 ? "-" : "", mag / 8, (mag % 8) * 100 / 8);
    return DCP_OK;
}

int do_wlan_wstx(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "wstx";
    if (action == DCP_HELP)
        return dcp_help(id, name, {"WLAN static TX"});
    uint32_t v[5];
    for (int i = 0; i < 5; ++i)
        v[i] = dcp_uint(count, p_val, i) & 0xff;
    if (wlan_started.load() == 0)
        return not_up(id, name, DCP_ERROR);
    // Only mode 1 is accepted. The check stands before the stop, so a refused mode leaves a
    // running transmit alone.
    if (v[2] != 1)
        return blank(id, name, DCP_ERROR);
    if (!stop_tx_first(id, name))
        return DCP_ERROR;
    if (wlan_tx_static(v[0], v[1], v[2], v[3], v[4]) != 0)
        return blank(id, name, DCP_ERROR);
    // Set only once the new transmit runs. If its start fails, the old one has already been
    // stopped and the flag correctly stays 0.
    in_tx = 1;
    return blank(id, name, DCP_OK);
}

int do_wlan_wbtx(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "wbtx";
    uint8_t channel, rate, preamble, mode, bw, dpd;
    uint16_t length, interval;
    uint32_t power;
    // Fills every local first, as they have no value until then. Each field left off the end of
    // the command keeps its default: "wbtx=6" changes the channel alone.
    wlan_get_tx_default_parameters(&channel, &rate, &preamble, &length, &interval, &mode, &power, &bw, &dpd);
    if (action == DCP_HELP)
        return dcp_help(id, name, {"WLAN bursted TX"});
    if (count > 9)
        return blank(id, name, DCP_SYNTAX);
    auto u8 = [&](int i, uint8_t d) { return static_cast<uint8_t>(dcp_uint(count, p_val, i, d)); };
    // Length and interval reach 2400 and 1000, beyond what eight bits hold.
    auto u16 = [&](int i, uint16_t d) { return static_cast<uint16_t>(dcp_uint(count, p_val, i, d)); };
    channel = u8(0, channel);
    rate = u8(1, rate);
    preamble = u8(2, preamble);
    length = u16(3, length);
    interval = u16(4, interval);
    mode = u8(5, mode);
    power = dcp_uint(count, p_val, 6, power);
    bw = u8(7, bw);
    dpd = u8(8, dpd);
    if (wlan_started.load() == 0)
        return not_up(id, name, DCP_ERROR);
    if (!stop_tx_first(id, name))
        return DCP_ERROR;
    int r = wlan_tx_burst(channel, rate, preamble, length, interval, mode, power, bw, dpd);
    if (r == 0)
        in_tx = 1;
    // Unlike layer_result, this mapping turns "not supported" into ERROR and gives SYNTAX for 5.
    return blank(id, name, r == 0 ? DCP_OK : r == 5 ? DCP_SYNTAX : DCP_ERROR);
}

int do_wlan_widl(int id, unsigned action, int, dcp_val*)
{
    const char* name = "widl";
    if (action == DCP_HELP)
        return dcp_help(id, name, {"WLAN Idle mode (stopping TX)"});
    if (wlan_started.load() == 0)
        return not_up(id, name, DCP_ERROR);
    // Idle with nothing transmitting succeeds without calling the layer. A failed stop keeps the
    // flag set, so the command can be repeated.
    if (in_tx.load() == 1 && wlan_stop_tx() != 0)
        return blank(id, name, DCP_ERROR);
    in_tx = 0;
    return blank(id, name, DCP_OK);
}

int do_wlan_wbcx(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "wbcx";
    if (action == DCP_HELP)
        return dcp_help(id, name, {"Wlan Coexistence test"});
    uint8_t req[COEX_MAX] = {};
    uint32_t n = 0;
    // The list is read as hex, so "0a,1b" gives the two bytes 10 and 27. Without a list n stays 0
    // and the layer is still called.
    if (char* t = cleaned(count, p_val, 0))
        n = static_cast<uint32_t>(scf_str_to_uint8(req, COEX_MAX, t, 16));
    if (wlan_started.load() == 0)
        return not_up(id, name, DCP_ERROR);
    uint8_t rsp[COEX_MAX] = {};
    // Goes in as the room in rsp and comes back as the number of bytes, which is checked before
    // rsp is read. A running transmit is not stopped for this test.
    uint32_t len = COEX_MAX;
    int r = wlan_test_coex(req, n, rsp, &len);
    if (r != 0)
        return dcp_answer(id, name, r == WLAN_NOT_SUPPORTED ? DCP_NOT_FOUND : r == 5 ? DCP_SYNTAX : DCP_ERROR);
    if (len > COEX_MAX)
        return text(id, name, "Response to large", DCP_ERROR);
    char out[MAX_LINE_LEN];
    out[0] = 0;
    scf_bin_to_hexstr(out, sizeof out, rsp, static_cast<int>(len), 1, ',');
    return text(id, name, out, DCP_OK);
}

int do_wlan_wlst(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "wlst";
    if (action == DCP_HELP)
        return dcp_help(id, name, {"WLAN Selftest"});
    int32_t req[SELFTEST_MAX] = {};
    uint32_t n = 0;
    // Values are signed and decimal here, unlike the hex list of the coexistence test.
    if (char* t = cleaned(count, p_val, 0))
        n = static_cast<uint32_t>(scf_str_to_int32(req, SELFTEST_MAX, t, 10));
    if (wlan_started.load() == 0)
        return not_up(id, name, DCP_ERROR);
    if (!stop_tx_first(id, name))
        return DCP_ERROR;
    int32_t rsp[SELFTEST_MAX] = {};
    uint32_t len = SELFTEST_MAX;
    int r = wlan_selftest(req, n, rsp, &len);
    if (r != 0)
        return blank(id, name, r == WLAN_NOT_SUPPORTED ? DCP_NOT_FOUND : r == 5 ? DCP_SYNTAX : DCP_ERROR);
    if (len > SELFTEST_MAX)
        return text(id, name, "Response to large", DCP_ERROR);
    char out[MAX_LINE_LEN] = {};
    // The converter returns the position to write next. Twenty values of up to eleven characters,
    // 19 commas and the terminator need at most 240 bytes, so MAX_LINE_LEN must not fall below
    // that if SELFTEST_MAX stays.
    char* p = out;
    for (uint32_t i = 0; i < len; ++i) {
        if (i)
            *p++ = ',';
        p = scf_sint_to_ascii(p, rsp[i], 10);
    }
    return text(id, name, out, DCP_OK);
}

int do_wlan_wlscan(int id, unsigned action, int, dcp_val*)
{
    const char* name = "wlscan";
    if (action == DCP_HELP)
        return dcp_help(id, name, {"Retrieves WLANs"});
    if (wlan_started.load() == 0)
        return not_up(id, name, DCP_ERROR);
    if (!stop_tx_first(id, name, "TX not OK"))
        return DCP_ERROR;
    char txt[WLAN_TXT_LEN] = {};
    int r = wlan_scan(txt);
    txt[sizeof txt - 1] = 0;
    if (r == WLAN_NOT_SUPPORTED)
        return text(id, name, "Not implemented", DCP_NOT_FOUND);
    if (r != 0)
        return text(id, name, "Other error", DCP_ERROR);
    // An empty list is an ERROR here, whereas an empty ID in wlid still answers OK.
    return *txt ? text(id, name, txt, DCP_OK) : text(id, name, "No access points", DCP_ERROR);
}

int do_wlan_wlcg(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "wlcg";
    if (action == DCP_HELP)
        return dcp_help(id, name, {"Retrieve WLAN calibration items"});
    // Cleared first: a unit shorter than the seven words shows zeros.
    wlan_cal cal = {};
    cal.item = dcp_uint(count, p_val, 0);
    // 1 reads and 0 writes; an item number alone means read.
    cal.direction = count >= 2 ? static_cast<uint8_t>(dcp_uint(count, p_val, 1)) : 1;
    if (cal.direction > 1)
        return blank(id, name, NO_RESULT);
    if (cal.direction == 0) {
        if (count < 3)
            return blank(id, name, NO_RESULT);
        // With a blank data text the size stays 0 and the write still goes to the layer.
        if (char* t = cleaned(count, p_val, 2))
            cal.size = static_cast<uint32_t>(scf_str_to_uint8(cal.data, CAL_MAX, t, 16));
    }
    int r = wlan_calibration_gain(&cal);
    if (r != 0)
        return blank(id, name, r == WLAN_NOT_SUPPORTED ? DCP_NOT_FOUND : r == 5 ? DCP_SYNTAX : DCP_ERROR);
    // The structure is both request and result: after a read, size holds what the layer returned.
    // A write has nothing to print.
    if (cal.direction == 0 || cal.size == 0)
        return blank(id, name, DCP_OK);
    char out[MAX_LINE_LEN];
    // An item alone is shown as seven words, an explicit read as single bytes. On a little-endian
    // machine the bytes 78 56 34 12 appear as 0x12345678 in the first form.
    if (count == 1) {
        uint32_t w[7];
        memcpy(w, cal.data, sizeof w);
        join(out, sizeof out, "0x%x", w, 7);
    } else {
        // The size comes from the layer, so it is capped at the number of bytes the list may hold.
        join(out, sizeof out, "0x%X", cal.data, static_cast<int>(cal.size < CAL_MAX ? cal.size : CAL_MAX));
    }
    return text(id, name, out, DCP_OK);
}

int do_wlan_wlro(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "wlro";
    if (action == DCP_HELP)
        return dcp_help(id, name, {"WLAN RSSI Offset"});
    auto dir = static_cast<uint8_t>(dcp_uint(count, p_val, 0));
    auto subband = static_cast<uint8_t>(dcp_uint(count, p_val, 1));
    int32_t v[RSSI_MAX] = {};
    // Any non-zero action reads and 0 writes. Neither the power state nor a running transmit is
    // checked.
    if (dir != 0) {
        uint32_t n = 0;
        // The count is tested before v is printed, since the list has room for six values only.
        if (wlan_rssi_offset_rd(subband, &n, v) != 0 || n > RSSI_MAX)
            return text(id, name, "Error read RSSI", DCP_ERROR);
        char out[MAX_LINE_LEN];
        // Offsets print as unsigned 32-bit hex, so -3 appears as 0xfffffffd.
        join(out, sizeof out, "0x%x", v, static_cast<int>(n));
        return text(id, name, out, DCP_OK);
    }
    if (count < 3)
        return blank(id, name, NO_RESULT);
    uint32_t n = 0;
    if (char* t = cleaned(count, p_val, 2))
        n = static_cast<uint32_t>(scf_str_to_int32(v, RSSI_MAX, t, 16));
    if (wlan_rssi_offset_wr(subband, n, v) != 0)
        return text(id, name, "Error write RSSI", DCP_ERROR);
    return blank(id, name, DCP_OK);
}
