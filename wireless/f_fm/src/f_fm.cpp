/*
 * Turns the first value of an fmct command into calls on the FM layer, and their return codes into
 * a reply. fm_active is the state that commands share: acts 1, 4 and 5 switch the core on through
 * ensure_on when needed, while acts 0, 2, 6 and 7 are refused when it is off. f_fm_init clears
 * that flag and adds the command table, so it has to run before the first command.
 */
#include "f_fm/f_fm.h"

#include <cstdio>
#include <mutex>

#include "bt/bt_hci.h"
#include "fm/fm.h"

namespace {

const char NAME[] = "fmct";

const dcp_cmd_row f_fm_cmd_tab[] = {
    {"fmct", "(0-5),(760-1080)", "%v,%v", "ctrl(act,(freq,band))", do_fmct, 0x04},
    DCP_CMD_END,
};
dcp_cmd_lnk f_fm_cmd_lnk;

// Nonzero from a successful fm_start until act 0. do_fmct reads and changes it with bt_hci_lock
// held.
uint32_t fm_active = 0;

// Values below this are in 100 kHz, the rest in Hz.
constexpr uint32_t FREQ_HZ_FROM = 1081;

int blank(int id, int result) { return dcp_answer(id, NAME, result, DCP_BLANK); }

// Switches FM on when it is off; false when it stays off.
bool ensure_on(int id)
{
    if (fm_active == 0) {
        if (fm_start() == 0)
            fm_active = 1;
        else
            dcp_printf(id, NAME, "Start Fail");
    }
    return fm_active != 0;
}

int f_fm_freq_set(int id, uint32_t val)
{
    // 1000 becomes 100000000 Hz and 1080 becomes 108000000 Hz, but 1081 is passed on as 1081 Hz.
    uint32_t hz = val < FREQ_HZ_FROM ? val * 100000 : val;
    switch (fm_freq_set(hz)) {
    case 0: return DCP_OK;
    case 2: dcp_printf(id, NAME, "tune timeout"); return DCP_ERROR;
    default: dcp_printf(id, NAME, "tune fail"); return DCP_ERROR;
    }
}

// A driver without band operations answers NOT FOUND.
int f_fm_band_set(uint32_t band)
{
    static const uint8_t code[] = {2, 1, 3};  // Japan, Japan wide, Europe and US
    // This also guards the index into code.
    if (band > 2) return DCP_ERROR;
    // The braces evaluate the four calls from left to right, and a failure does not stop the later
    // ones, so an error answer can leave some settings changed.
    const int r[] = {fm_band_set(code[band]), fm_space_set(1), fm_vol_set(100), fm_de_set(0)};
    // Searched first, so one unsupported operation decides the answer even when another call
    // failed differently.
    for (int x : r)
        if (x == FM_NOT_SUPPORTED) return DCP_NOT_FOUND;
    for (int x : r)
        if (x != 0) return DCP_ERROR;
    return DCP_OK;
}

// One read's answer: its value line when it was read.
template <class Read>
int value(int id, Read read)
{
    uint16_t v = 0;
    int rc = read(&v);
    if (rc == FM_NOT_SUPPORTED) return DCP_NOT_FOUND;
    if (rc != 0) return DCP_ERROR;
    dcp_printf(id, NAME, "0x%04x", v);
    return DCP_OK;
}

}  // namespace

void f_fm_init()
{
    fm_active = 0;
    dcp_cmd_add(f_fm_cmd_tab, &f_fm_cmd_lnk);
}

int do_fmct(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_HELP)
        return dcp_help(id, NAME,
                        {"FM radio control", "act(0=stop, 1=start freq set, 3=freq band set, 4=dev id)",
                         "act(5=chip id, 6=rssi value, 7=read reg)", "freq(0-1080)",
                         "band(0=japan, 1=japan wide, 2=eu/us)"});
    if (action != DCP_SET && action != DCP_QUERY) return DCP_ERROR;
    std::lock_guard<std::recursive_mutex> g(bt_hci_lock());
    // With no values the act defaults to 1.
    uint32_t act = dcp_uint(count, p_val, 0, 1);
    uint32_t val = count >= 2 ? dcp_uint(count, p_val, 1) : 0;
    switch (act) {
    case 0:
        if (fm_active == 0) return DCP_ERROR;
        fm_stop();
        fm_active = 0;
        return blank(id, DCP_OK);
    case 1:
        ensure_on(id);
        if (count == 0) return DCP_ERROR;
        // After a failed start, act 1 alone still prints the blank line with ERROR; with a
        // frequency it returns a bare ERROR and nothing is tuned.
        if (count == 1) return blank(id, fm_active != 0 ? DCP_OK : DCP_ERROR);
        if (fm_active == 0) return DCP_ERROR;
        return blank(id, f_fm_freq_set(id, val));
    case 2:
        if (fm_active == 0) return DCP_ERROR;
        return blank(id, f_fm_band_set(val));
    case 4:
        if (!ensure_on(id)) return DCP_ERROR;
        return value(id, fm_dev_id);
    case 5:
        if (!ensure_on(id)) return DCP_ERROR;
        return value(id, fm_chip_id);
    case 6:
        if (fm_active == 0) return DCP_ERROR;
        return value(id, fm_rssi_get);
    case 7:
        if (fm_active == 0) return DCP_ERROR;
        // The register number keeps only its low byte: 0x1ff reads register 255.
        return value(id, [val](uint16_t* p) { return fm_reg_get(static_cast<uint8_t>(val), p); });
    default:
        return DCP_ERROR;
    }
}
