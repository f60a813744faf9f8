/*
 * Answers the MHL commands and carries out the delayed switches. mhls either turns the volume key
 * control on or off, or arms a timer whose callback switches to MHL and then waits for the chosen
 * way back. The flag pending stays set from arming until done(), so a single timer link serves all
 * the sequences. mhlr and mhlt call the MHL layer directly and print what it returns.
 */
#include "f_mhl/f_mhl.h"

#include <algorithm>
#include <mutex>

#include "kbd/kbd.h"
#include "mhl/mhl.h"
#include "tmr/tmr.h"

namespace {

const dcp_cmd_row f_mhl_cmd_tab[] = {
    {"mhls", "(0-3),(100-0xFFFFFFFF)", "%v,%v", "mhls(func) MHL switch", do_mhls, DCP_GRP_PRODUCTION},
    {"mhlr", "", "", "mhlr(void) MHL read", do_mhlr, DCP_GRP_PRODUCTION},
    {"mhlt", "(2-6)", "%v", "mhlt(act) Run DDC test, HPD status, MHL BIST or Run SPI test", do_mhlt,
     DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_mhl_cmd_lnk;

// Equals SWITCH_DELAY_US in milliseconds. It is the shortest period accepted and is taken off the
// period, which thus counts from the command: 300 switches to MHL after 100 ms and back 200 ms
// later.
constexpr uint32_t k_msec_switch_to_mhl = 100;
constexpr uint32_t SWITCH_DELAY_US = 100000;
// The longest step of the switch back: well inside the timer's 32 bits.
constexpr uint64_t BACK_STEP_US = 1ull << 31;
constexpr uint16_t KEY_VOL_DOWN = 114, KEY_VOL_UP = 115;

std::mutex mu;
// Whether the key subscriber is wanted; keys() compares against it to attach or detach just once
// per change.
bool key_scan_en;
kbd_subscriber key_observer;
tmr_lnk tmr_cb_lnk;
bool pending;         // tmr_cb_lnk is queued, or its sequence runs
uint32_t msec_switch_to_usb;  // the armed switch's period
// 64 bits wide, because a period in milliseconds times 1000 can exceed 32 bits.
uint64_t back_left_us;        // the switch back: time still to wait
uint32_t back_step_us;        // the step armed now

// Arms the one switch unless one is pending; the period goes with it.
void arm(tmr_cb_fn cb, uint32_t period_ms)
{
    std::lock_guard<std::mutex> l(mu);
    if (pending)
        return;
    pending = true;
    msec_switch_to_usb = period_ms;
    // Queued last and under the lock, so the callback finds the period already stored.
    tmr_cb_add(&tmr_cb_lnk, cb, SWITCH_DELAY_US);
}

// Ends a sequence; until then arm() ignores new requests, which keeps the timer link from being
// queued twice.
void done()
{
    std::lock_guard<std::mutex> l(mu);
    pending = false;
}

// Arms the next step of the switch back, or switches when the time is up.
void cb_switch_back(tmr_lnk*, uint32_t);
void back_step()
{
    bool now;
    {
        std::lock_guard<std::mutex> l(mu);
        now = back_left_us == 0;
        if (!now) {
            // The longest period leaves 4294967195000 us, which makes 1999 full steps and a
            // shorter last one.
            back_step_us = static_cast<uint32_t>(std::min(back_left_us, BACK_STEP_US));
            tmr_cb_add(&tmr_cb_lnk, cb_switch_back, back_step_us);
        }
    }
    if (now) {
        // Done outside the lock but before done(), so no new sequence can be armed while the
        // connector is being switched back.
        mhl_switch(0);
        done();
    }
}

void cb_switch_back(tmr_lnk*, uint32_t)
{
    {
        std::lock_guard<std::mutex> l(mu);
        // Takes off exactly the step that was armed. A step is never longer than the time left, so
        // this cannot go below zero.
        back_left_us -= back_step_us;
    }
    back_step();
}

void cb_switch_by_delay(tmr_lnk*, uint32_t)
{
    mhl_switch(1);
    {
        std::lock_guard<std::mutex> l(mu);
        // mhls() refuses periods under 100, so the subtraction cannot wrap. A period of exactly
        // 100 leaves 0, and back_step() switches back at once. The cast comes before the
        // multiplication to keep it in 64 bits.
        back_left_us = static_cast<uint64_t>(msec_switch_to_usb - k_msec_switch_to_mhl) * 1000;
    }
    back_step();
}

void cb_switch_by_disconnection_rgnd(tmr_lnk*, uint32_t)
{
    mhl_switch(1);
    // pending is cleared after this call returns, so further switch requests are ignored until
    // then.
    mhl_switch_by_rgnd();
    done();
}

void cb_switch_by_disconnection_uevent(tmr_lnk*, uint32_t)
{
    mhl_switch(1);
    mhl_switch_by_uevent();
    done();
}

void keys(uint32_t on)
{
    bool change;
    {
        std::lock_guard<std::mutex> l(mu);
        // Test and update happen under one lock, so of two equal requests just one goes on to the
        // key layer. The calls below run after the lock is released.
        change = key_scan_en != (on != 0);
        key_scan_en = on != 0;
    }
    if (!change)
        return;
    if (on) {
        kbd_evt_attach(&key_observer, mhl_key_evt_cb);
        kbd_evt_exclusive(&key_observer, 1);
    } else {
        kbd_evt_exclusive(&key_observer, 0);
        kbd_evt_detach(&key_observer);
    }
}

int mhls(int count, dcp_val* p_val)
{
    if (count != 1 && count != 2)
        return DCP_SYNTAX;
    uint32_t mode = dcp_uint(count, p_val, 0);
    switch (mode) {
    case 0:
    case 1:
        if (count != 1)
            return DCP_SYNTAX;
        keys(mode);
        return DCP_OK;
    case 2:
        if (count == 1) {
            // arm() does not report a refusal: the answer is OK even when a pending switch made it
            // ignore the request.
            arm(cb_switch_by_disconnection_rgnd, 0);
            return DCP_OK;
        }
        // Checked before arming, so a period that is too short is an error even while another
        // switch is pending.
        if (dcp_uint(count, p_val, 1) < k_msec_switch_to_mhl)
            return DCP_ERROR;
        arm(cb_switch_by_delay, dcp_uint(count, p_val, 1));
        return DCP_OK;
    case 3:
        if (count != 1)
            return DCP_SYNTAX;
        arm(cb_switch_by_disconnection_uevent, 0);
        return DCP_OK;
    default:
        return DCP_SYNTAX;
    }
}

} // namespace

void f_mhl_init() { dcp_cmd_add(f_mhl_cmd_tab, &f_mhl_cmd_lnk); }

int do_mhls(int id, unsigned action, int count, dcp_val* p_val)
{
    constexpr const char* NAME = "mhls";
    if (action == DCP_HELP)
        return dcp_help(id, NAME, {"Enable/Disable MHL"});
    return dcp_answer(id, NAME, mhls(count, p_val));
}

int do_mhlr(int id, unsigned action, int count, dcp_val*)
{
    constexpr const char* NAME = "mhlr";
    if (count != 0)
        return dcp_answer(id, NAME, DCP_SYNTAX, DCP_BLANK);
    if (action == DCP_HELP)
        return dcp_help(id, NAME, {"Read MHL Test Result"});
    uint32_t value = 0;
    int ok = mhl_read(&value);
    // Printed even when the read failed; value then shows 0 unless the call changed it.
    dcp_printf(id, NAME, "%d", static_cast<int>(value));
    return dcp_ok_if(ok != 0);
}

int do_mhlt(int id, unsigned action, int count, dcp_val* p_val)
{
    constexpr const char* NAME = "mhlt";
    // Just the low 8 bits count, so 0x102 runs test 2.
    uint8_t act = static_cast<uint8_t>(dcp_uint(count, p_val, 0) & 0xFF);
    if (count != 1 || !dcp_in<uint8_t>(act, 2, 6))
        return dcp_answer(id, NAME, DCP_SYNTAX, DCP_BLANK);
    if (action == DCP_HELP)
        return dcp_help(id, NAME, {"Run MHL BIST or HPD status test"});
    if (act == 2) {
        uint8_t chip = 0, rev = 0;
        int ok = mhl_read_id(&chip, &rev);
        dcp_printf(id, NAME, "0x%x,0x%x", chip, rev);
        return dcp_ok_if(ok != 0);
    }
    uint32_t r = 0;
    // The range check above leaves 6 as the one value for the last branch.
    int ok = act == 3 ? mhl_ddc_test(&r) : act == 4 ? mhl_hpd_test(&r) : act == 5 ? mhl_bist(&r) : mhl_spi_test(&r);
    dcp_printf(id, NAME, "%d", static_cast<int>(r));
    return dcp_ok_if(ok != 0);
}

// The key state is ignored, so a press and its release each call mhl_switch() with the same value.
int mhl_key_evt_cb(uint16_t scan_code, uint32_t)
{
    if (scan_code == KEY_VOL_DOWN)
        mhl_switch(0);
    else if (scan_code == KEY_VOL_UP)
        mhl_switch(1);
    return 0;
}

bool f_mhl_pending()
{
    std::lock_guard<std::mutex> l(mu);
    return pending;
}

bool f_mhl_keys_on()
{
    std::lock_guard<std::mutex> l(mu);
    return key_scan_en;
}
