/*
 * Ties the touch controller to five commands. dtch stores the asking client and picks a poll mode;
 * touch_cb then reports events to that client and marks them on the screen until dtch stops or
 * changes the delivery. dtst runs self tests, or test modes that fill one shared text buffer. dtid
 * and dtfd meet in the trim unit: dtid 2 writes the controller's identity there, and dtfd with id
 * 0 reads it to choose the firmware. dtld selects, starts or stops the device.
 */
#include "f_touch_v2/f_touch.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "cio_v2/cio.h"
#include "screen/screen.h"
#include "tmr/tmr.h"
#include "trim/trim.h"

namespace {

const dcp_cmd_row f_touch_cmd_tab[] = {
    {"dtch", "(0-3)[,(1-1000)]", "%v,%v", "test(mode,interval)", do_dtch, DCP_GRP_PRODUCTION},
    {"dtst", "(1-7)[,(0-12),(0-0xff),(0-0xff)]", "%d,%v,%v,%v", "dtst(action,mode,min,max)", do_dtst,
     DCP_GRP_PRODUCTION},
    {"dtfd", "(0-0xffffffff)[,(a...z)]", "%v,%t", "dtfd(id,firmware)", do_dtfd, DCP_GRP_PRODUCTION},
    {"dtid", "[(1-4)]", "%v", "dtid(action)", do_dtid, DCP_GRP_PRODUCTION},
    {"dtld", "1-2", "%d", "dtld(action)", do_dtld, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_touch_cmd_lnk;

constexpr const char* DTCH = "dtch";
constexpr const char* DTST = "dtst";
constexpr const char* DTFD = "dtfd";
constexpr const char* DTID = "dtid";
constexpr const char* DTLD = "dtld";
constexpr uint32_t INTERVAL_MAX = 1000;

// dtch 3 reports the event value first.
constexpr uint32_t EVENT_PRESS_RELEASE = 2, EVENT_POSITION = 3;

// The latest client to send dtch; touch_cb reports there from another thread.
std::atomic<int> dcp_id{DCP_CLNT_DEF};
std::atomic<uint32_t> active_event{EVENT_POSITION};
std::atomic<uint32_t> wait_tm;  // ms between reports, 0: every event
std::atomic<uint32_t> tm_last;  // time of the last report
uint32_t scr_w, scr_h;          // read once, under the screen lock

// The test-mode results, from the call to their answer.
std::mutex matrix_mu;
// Text ended by a zero byte. Hold matrix_mu from test_rec until the answer has gone out.
char matrix[F_TOUCH_MATRIX_SIZE];

// The limit itself is allowed. Negatives must be handled before the cast, which would turn -1 into
// a huge number and return the limit instead of 0.
int32_t clamp(int32_t v, uint32_t limit)
{
    if (v < 0)
        return 0;
    return static_cast<uint32_t>(v) > limit ? static_cast<int32_t>(limit) : v;
}

void draw_mark(const touch_event* e)
{
    screen_guard g;
    if (screen_get_active() == SCREEN_NONE)
        return;
    // Zero means not known yet, so the size is asked for again until both are nonzero and kept
    // from then on.
    if (scr_w == 0 || scr_h == 0) {
        scr_w = screen_width();
        scr_h = screen_height();
    }
    const uint32_t c = F_TOUCH_MARK_COLOUR;
    // Two crossing bars form a 4 x 4 mark without corners: for (100, 50) one covers x 99-100 and y
    // 48-51, the other x 98-101 and y 49-50.
    screen_rectangle(clamp(e->x - 1, scr_w), clamp(e->y - 2, scr_h), 2, 4, c, c, 1);
    screen_rectangle(clamp(e->x - 2, scr_w), clamp(e->y - 1, scr_h), 4, 2, c, c, 1);
    screen_invalidate();
}

// Starts event delivery in a poll mode after a clean stop.
int deliver(uint32_t poll_mode)
{
    if (!touch_start())
        return DCP_ERROR;
    // The old delivery is ended before the interval is reset and a new poll mode chosen.
    touch_stop_evt_hnd();
    wait_tm = 0;
    return touch_start_evt_hnd(poll_mode, 0) ? DCP_OK : DCP_ERROR;
}

// A self test fills several result words; `word` picks the one that is printed.
int print_selftest(int id, uint32_t type, int word)
{
    touch_selftest_rec r = {type, {}};
    if (!touch_selftest(&r))
        return dcp_answer(id, DTST, DCP_ERROR);
    dcp_printf(id, DTST, "0x%02x", r.res[word]);
    return DCP_OK;
}

// The caller must hold matrix_mu. The prefix is written by hand because the text goes out as raw
// bytes, not through dcp_printf.
void send_matrix(int id)
{
    std::string t = "DTST:";
    t += matrix;
    dcp_bin_tx(id, reinterpret_cast<const uint8_t*>(t.data()), static_cast<uint32_t>(t.size()), nullptr, 0);
}

touch_test_mode_rec test_rec(uint32_t test_mode, uint32_t mode, int32_t min, int32_t max, int32_t frames)
{
    // Empties the buffer, so a test that writes no text cannot send the previous test's results.
    // The caller must already hold matrix_mu.
    matrix[0] = 0;
    return {0, mode, test_mode, min, max, 0, matrix, F_TOUCH_MATRIX_SIZE, frames};
}

// Self-test type and result word of dtst 5 by mode.
struct st5_row {
    uint32_t type;
    int word;
};
// Indexed by mode: mode 2 runs self-test type 4 and prints result word 1.
const st5_row st5_tab[] = {{7, 0}, {3, 0}, {4, 1}, {5, 1}, {6, 0}};

int dtst_run(int id, int32_t action, int count, uint32_t mode, int32_t min, int32_t max)
{
    switch (action) {
    // Actions 1, 2 and 3 run types 0, 2 and 1, so the numbers do not follow each other.
    case 1: return print_selftest(id, 0, 0);
    case 2: return print_selftest(id, 2, 0);
    case 3: return print_selftest(id, 1, 0);
    case 4:
    case 6: {
        if (action == 6 && mode > 6)
            return dcp_answer(id, DTST, DCP_SYNTAX);
        // Covers the clearing, the test and the answer, since another client's test would
        // overwrite the shared buffer.
        std::lock_guard<std::mutex> l(matrix_mu);
        touch_test_mode_rec r = test_rec(static_cast<uint32_t>(action), mode, min, max, 0);
        if (!touch_test_mode(&r))
            return dcp_answer(id, DTST, DCP_ERROR);
        // The first match decides the form: status alone for mode 0 or an error, then status with
        // limits when action 4 came with all four values, then limits alone for its odd modes,
        // else the text. So "4,3" prints min and max, while "4,2" sends the matrix.
        if (mode == 0 || r.err)
            dcp_printf(id, DTST, "0x%02x", static_cast<unsigned>(r.status));
        else if (action == 4 && count == 4)
            dcp_printf(id, DTST, "0x%02x,%d,%d", static_cast<unsigned>(r.status), r.min, r.max);
        else if (action == 4 && (mode & 1))
            dcp_printf(id, DTST, "%d,%d", r.min, r.max);
        else
            send_matrix(id);
        return DCP_OK;
    }
    case 5:
        if (mode >= std::size(st5_tab))
            return DCP_SYNTAX;
        return print_selftest(id, st5_tab[mode].type, st5_tab[mode].word);
    case 7: {
        if (mode > 10)
            return dcp_answer(id, DTST, DCP_SYNTAX);
        std::lock_guard<std::mutex> l(matrix_mu);
        // For this action the third value doubles as the frame count: "7,2,10" asks for 10 frames.
        touch_test_mode_rec r = test_rec(7, mode, min, max, count >= 3 ? min : 0);
        if (!touch_test_mode_secondary(&r))
            return dcp_answer(id, DTST, DCP_ERROR);
        send_matrix(id);
        return DCP_OK;
    }
    default: return dcp_answer(id, DTST, DCP_SYNTAX);
    }
}

bool read_id(touch_hw_info* info)
{
    *info = {};
    return touch_fmid(info) != 0;
}

// Succeeds only for a unit of exactly five bytes that is read in full; otherwise `out` is left
// untouched.
bool trim_id(uint8_t out[5])
{
    uint8_t buf[64];
    return trim_get_size(F_TOUCH_TRIM_ID) == 5 && trim_rd(F_TOUCH_TRIM_ID, buf) == 5 && (memcpy(out, buf, 5), true);
}

// False means that nothing was printed, and do_dtid then sends the error answer.
bool dtid_run(int id, uint32_t action)
{
    touch_hw_info i;
    switch (action) {
    case 0:
        if (!read_id(&i))
            return false;
        // Chip and configuration are joined into one number, 0x1234 and 0x0056 giving 0x12340056,
        // the form in which dtfd takes its id.
        dcp_printf(id, DTID, "0x%04X%04X,0x%08X", i.chip_id, i.cfg_id, i.fw_ver);
        return true;
    case 1:
        if (!read_id(&i))
            return false;
        dcp_printf(id, DTID, "0x%02X,0x%04X,0x%04X,0x%08X", i.vendor, i.chip_id, i.cfg_id, i.fw_ver);
        return true;
    case 2: {
        if (!read_id(&i))
            return false;
        // High byte first: vendor, two bytes of chip id, two of configuration id. Action 3 and
        // do_dtfd rebuild the numbers in this order.
        const uint8_t rec[5] = {i.vendor, static_cast<uint8_t>(i.chip_id >> 8), static_cast<uint8_t>(i.chip_id),
                                static_cast<uint8_t>(i.cfg_id >> 8), static_cast<uint8_t>(i.cfg_id)};
        if (!trim_wr(F_TOUCH_TRIM_ID, rec, sizeof rec))
            return false;
        dcp_printf(id, DTID, "0x%02X,0x%04X,0x%04X", i.vendor, i.chip_id, i.cfg_id);
        return true;
    }
    case 3: {
        uint8_t t[5];
        if (!trim_id(t))
            return false;
        dcp_printf(id, DTID, "0x%02X,0x%04X,0x%04X", t[0], t[1] << 8 | t[2], t[3] << 8 | t[4]);
        return true;
    }
    case 4:
        if (!read_id(&i))
            return false;
        dcp_printf(id, DTID, "0x%02X", i.cfg_id);
        return true;
    default: {  // 5 and 6: the controller's information reports
        char buf[256] = "";
        // do_dtid refuses 7 and above, so only 5 and 6 get here and become reports 0 and 1.
        if (!touch_extra_info(buf, action - 5, 0))
            return false;
        dcp_printf(id, DTID, "%s", buf);
        return true;
    }
    }
}

} // namespace

void f_touch_init()
{
    dcp_cmd_add(f_touch_cmd_tab, &f_touch_cmd_lnk);
    touch_evt_attach(touch_cb);
}

void touch_cb(touch_event* e)
{
    // Copied once because do_dtch may change it meanwhile; the zero test and the product must use
    // the same value.
    const uint32_t wait = wait_tm;
    // The interval is in ms and is scaled by 1000 to the timer's unit. An event that comes too
    // early is dropped whole, with neither report nor mark.
    if (wait && tmr_get() - tm_last < wait * 1000)
        return;
    cio_raw_begin();
    if (active_event == EVENT_PRESS_RELEASE)
        dcp_printf(dcp_id, DTCH, "%d,%d,%d,%d,%d,OK", e->value, e->x, e->y, e->x2, e->y2);
    else
        dcp_printf(dcp_id, DTCH, "%d,%d,%d,%d,OK", e->x, e->y, e->x2, e->y2);
    cio_raw_end();
    draw_mark(e);
    // Set after the drawing, so the interval counts from the end of the last report.
    tm_last = tmr_get();
}

int do_dtch(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_HELP)
        return dcp_help(id, DTCH,
                        {"Test active touch device",
                         "mode(0=off, 1=touch tap on, 2=touch trace on, 3=touch detect press/release, "
                         "interval=1-1000)",
                         ""});
    // Stored before delivery starts, so that the first event already goes to the new client. This
    // happens for an invalid mode too.
    dcp_id = id;
    active_event = EVENT_POSITION;
    const int32_t mode = dcp_int(count, p_val, 0, -1);
    const uint32_t interval = dcp_uint(count, p_val, 1);
    int res;
    switch (mode) {
    case 0:
        res = DCP_ERROR;
        if (touch_start()) {
            touch_stop_evt_hnd();
            wait_tm = 0;
            touch_stop();
            res = DCP_OK;
        }
        break;
    case 1: res = deliver(TOUCH_POLL_DOWN); break;
    case 2:
        res = deliver(TOUCH_POLL_PRESSURE);
        // Set after deliver(), which resets the interval to 0. Anything above 1000 counts as 0, so
        // every event is reported.
        if (res == DCP_OK)
            wait_tm = interval <= INTERVAL_MAX ? interval : 0;
        break;
    case 3:
        res = deliver(TOUCH_POLL_CONTACT);
        if (res == DCP_OK)
            active_event = EVENT_PRESS_RELEASE;
        break;
    default: res = DCP_SYNTAX;
    }
    return dcp_answer(id, DTCH, res);
}

int do_dtst(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_HELP)
        return dcp_help(id, DTST, {"Touch Screen Self Test"});
    // Setting the count to 0 discards all values, so the action reads as 0 and ends in the syntax
    // answer below. The mode check does the same: "4,13" is refused this way.
    if (count == 4 && dcp_int(count, p_val, 2) > dcp_int(count, p_val, 3))
        count = 0;
    if (count >= 2 && dcp_uint(count, p_val, 1) > 12)
        count = 0;
    const int32_t act = dcp_int(count, p_val, 0);
    if (!dcp_in(act, 1, 7))
        return dcp_answer(id, DTST, DCP_SYNTAX);
    if (!touch_start())
        return DCP_ERROR;
    return dtst_run(id, act, count, dcp_uint(count, p_val, 1), dcp_int(count, p_val, 2), dcp_int(count, p_val, 3));
}

int do_dtfd(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_HELP)
        return dcp_help(id, DTFD, {"Touch firmware download"});
    if (!touch_start())
        return dcp_answer(id, DTFD, DCP_ERROR);
    const uint32_t fw_id = dcp_uint(count, p_val, 0);
    const char* file = dcp_text(count, p_val, 1);
    // An empty name is treated like a missing one.
    if (file && !*file)
        file = nullptr;
    touch_hw_info want = {};
    if (fw_id) {
        // 0x12340056 splits into chip 0x1234 and configuration 0x0056; the vendor stays 0.
        want.chip_id = static_cast<uint16_t>(fw_id >> 16);
        want.cfg_id = static_cast<uint16_t>(fw_id);
    } else {
        uint8_t t[5];
        // A record with vendor 0 is ignored, as is an unreadable one; the request then stays all
        // zero.
        if (trim_id(t) && t[0] != 0) {
            want.vendor = t[0];
            want.chip_id = static_cast<uint16_t>(t[1] << 8 | t[2]);
            want.cfg_id = static_cast<uint16_t>(t[3] << 8 | t[4]);
        }
    }
    return dcp_answer(id, DTFD, touch_fmdn(&want, file) ? DCP_OK : DCP_ERROR);
}

int do_dtid(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_HELP)
        return dcp_help(id, DTID, {"Read touch hardware info and write/read trim area"});
    // Too many values become 7, which shares the syntax answer with numbers out of range.
    const uint32_t act = count > 1 ? 7 : dcp_uint(count, p_val, 0);
    if (act >= 7)
        return dcp_answer(id, DTID, DCP_SYNTAX, DCP_BLANK);
    if (!touch_start())
        return DCP_ERROR;
    return dtid_run(id, act) ? DCP_OK : dcp_answer(id, DTID, DCP_ERROR, DCP_BLANK);
}

int do_dtld(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_HELP)
        return dcp_help(id, DTLD, {"Load and select touch device"});
    // A missing value reads as -1, which matches neither branch and leaves the syntax result.
    const int32_t act = dcp_int(count, p_val, 0, -1);
    int res = DCP_SYNTAX;
    if (act == 0) {
        touch_stop();
        res = DCP_OK;
    } else if (act > 0) {
        // The choice comes first so that touch_start works on the newly selected device.
        touch_select(act);
        res = touch_start() ? DCP_OK : DCP_ERROR;
    }
    return dcp_answer(id, DTLD, res);
}
