/*
 * Registers three commands and passes key events on as text. do_keyb stores the report form in
 * flags, then test_start attaches the subscriber and remembers the client. From then on
 * f_kbd_evt_cb hands each event to report(), which reads the flags anew, so a later keyb changes
 * the form without a restart. camd and camds share pin_text() and don't touch the key test.
 */
#include "f_kbd/f_kbd.h"

#include <atomic>
#include <cstdio>

#include "cio_v2/cio.h"
#include "kbd/kbd.h"
#include "pin/pin.h"

namespace {

const dcp_cmd_row f_kbd_cmd_tab[] = {
    {"keyb", "(0-3)", "%d", "off,string,numeric,columms", do_keyb, DCP_GRP_PRODUCTION},
    {"camd", "(0-5),(1-100)", "%d,%d", "close,open,status", do_camd, DCP_GRP_PRODUCTION},
    {"camds", "", "", "status", do_camds, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_kbd_cmd_lnk;

constexpr const char* KEYB = "keyb";
constexpr int32_t CONTROL_MAX = 4;
constexpr uint16_t HW_KEY = 408;
constexpr uint32_t CAM_PIN = 11;

std::atomic<int32_t> control;
// With all three clear the report is in string form. report() looks at scan_matrix first, then
// numeric; hw_en matters in the string form alone.
std::atomic<bool> numeric, scan_matrix, hw_en;
std::atomic<uint32_t> keyb_active;
// Negative while no client is to receive reports.
std::atomic<int> kbd_cmd_id{-1};
kbd_subscriber kbd_observer;

void report(int id, uint16_t sc, uint32_t state)
{
    const char* s = state == KBD_PRESSED ? "p" : "r";
    if (scan_matrix) {
        uint8_t row = 0, col = 0;
        if (kbd_sc_to_matrix_pos(sc, &row, &col))
            dcp_printf(id, KEYB, " row: %lx, col: %lx, %s", static_cast<unsigned long>(row),
                       static_cast<unsigned long>(col), s);
        else
            dcp_printf(id, KEYB, "unknown");  // no position in the map
        return;
    }
    if (numeric) {
        dcp_printf(id, KEYB, "%lx,%s", static_cast<unsigned long>(sc), s);
        return;
    }
    // Key 408 is reported just when hw_en is set, and the other keys just when it is clear. With
    // `keyb=1`, 408 gives false != true and is dropped.
    if (hw_en != (sc == HW_KEY))
        return;
    char text[48];
    const char* name = kbd_sc_nm_get(sc);
    uint8_t ch = 0;
    // A key name wins over a character. The p or r is appended directly, so a pressed "P" reads
    // "Pp". The bound on the scan code is checked before the conversion is tried.
    if (*name)
        snprintf(text, sizeof text, "%s%c", name, *s);
    else if (sc < KBD_LAST_SCAN_CODE && kbd_cnv_to_char(sc, &ch) == 0)
        snprintf(text, sizeof text, "%c%c", ch, *s);
    else {
        dcp_printf(id, KEYB, "unknown");
        return;
    }
    dcp_resp_dspl(id, DCP_DSPL_LINE, 1, text);
}

// Runs without checking keyb_active, so `keyb=0` stops the driver even when no test was started.
void test_stop()
{
    kbd_stop();
    kbd_evt_exclusive(&kbd_observer, 0);
    kbd_evt_detach(&kbd_observer);
    kbd_cmd_id = -1;
    keyb_active = 0;
}

void test_start(int id)
{
    // A second start keeps the first client as the receiver.
    if (keyb_active)
        return;
    kbd_start();
    // Stored before the subscriber is attached, as the callback drops events while the id is
    // negative.
    kbd_cmd_id = id;
    kbd_evt_attach(&kbd_observer, f_kbd_evt_cb);
    kbd_evt_exclusive(&kbd_observer, 1);
    keyb_active = 1;
}

// Anything but PIN_INACTIVE reads as 0x1, an undefined level included.
const char* pin_text() { return pin_in_get(CAM_PIN) == PIN_INACTIVE ? "0x0" : "0x1"; }

} // namespace

void f_kbd_init() { dcp_cmd_add(f_kbd_cmd_tab, &f_kbd_cmd_lnk); }

int f_kbd_evt_cb(uint16_t scan_code, uint32_t state)
{
    // Taken once, so a stop on a command thread cannot change the receiver halfway through a
    // report.
    int id = kbd_cmd_id;
    if (id < 0)
        return 0;
    // The report's own separators (CR LF), for this thread's writes only.
    cio_raw_begin();
    report(id, scan_code, state);
    cio_raw_end();
    return 0;
}

int do_keyb(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_HELP)
        return dcp_help(id, KEYB, {"Key test"});
    if (action == DCP_QUERY) {
        dcp_printf(id, KEYB, "0x%x", static_cast<unsigned>(keyb_active));
        return DCP_OK;
    }
    if (action != DCP_SET)
        return DCP_SYNTAX;
    // Without a value the test starts with the flags left as they were.
    bool run = true;
    if (count == 1) {
        int32_t v = dcp_int(count, p_val, 0);
        control = v;
        if (v > CONTROL_MAX) {
            dcp_printf(id, KEYB, " Control value out of range: %d ", v);
            return dcp_answer(id, KEYB, DCP_ERROR);
        }
        run = v != 0;
        // A value of 1 clears all three flags, which gives the string form; so does 0, for a later
        // start without a value.
        numeric = v == 2;
        scan_matrix = v == 3;
        hw_en = v == 4;
    }
    if (run)
        test_start(id);
    else
        test_stop();
    return dcp_answer(id, KEYB, DCP_OK);
}

int do_camd(int id, unsigned action, int count, dcp_val* p_val)
{
    constexpr const char* NAME = "camd";
    if (action == DCP_HELP)
        return DCP_OK;
    // Result for modes 0 to 4: an error with one or two values, a syntax error with more. Mode 5
    // ignores it.
    int res = count == 1 || count == 2 ? DCP_ERROR : DCP_SYNTAX;
    int32_t mode = count >= 1 ? dcp_int(count, p_val, 0) : -1;
    if (mode >= 0 && mode <= 4) {
        dcp_printf(id, NAME, "N/A");
        return res;
    }
    if (mode == 5) {
        dcp_printf(id, NAME, "%s", pin_text());
        return DCP_OK;
    }
    return DCP_SYNTAX;
}

int do_camds(int id, unsigned action, int, dcp_val*)
{
    if (action == DCP_HELP)
        return DCP_OK;
    dcp_printf(id, "camds", "%s", pin_text());
    return DCP_OK;
}
