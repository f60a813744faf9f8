/*
 * Runs the test as a state machine under one mutex. A start arms the time-out and the disconnect
 * listener, and whichever takes the lock first moves the state on, so the other finds it changed
 * and leaves. The disconnect saves the registers, switches the boost on and queues the
 * measurement. That measurement or a replug then ends the boost, and both go through the same
 * restore. The result words outlive the return to idle, so they can be read until the next start
 * or init.
 */
#include "flbc_pm8941/flbc_pm8941.h"

#include <mutex>

#include "adcr/adcr.h"
#include "core/core.h"
#include "core/core_assert.h"
#include "pm8941/pm8941.h"
#include "spmi/spmi.h"
#include "tmr/tmr.h"

namespace {

constexpr uint8_t BOOST_5V = 0x20;
constexpr uint8_t BOOST_ON = 0x81;
constexpr uint8_t BOOST_OFF = 0x01;
constexpr int32_t ADC_VCHG_SNS = 9;
constexpr uint32_t STEP_US = 5000;

const flbc_arg flbc_default_args = {10000, 1000};

// The timer thread and the main loop share the test; the state word says
// whose turn it is.
std::mutex mu;
uint32_t flbc_state = FLBC_IDLE;
uint32_t flbc_resp = FLBC_RESP_NONE;
uint8_t status = 0;
int32_t vchg_sns_mv = 0;
flbc_arg args = flbc_default_args;
uint8_t sb_adaptive_boost_mode_back = 0;
uint8_t sb_boost_vset_back = 0;
uint8_t sb_enable_control_back = 0;
// Tells a measurement that is still queued from an earlier boost.
uintptr_t boost_seq = 0;

usb_evt_lnk flbc_pm8941_usb_disconnected = {{nullptr}, USB_EVT_DISCON, nullptr};
usb_evt_lnk flbc_pm8941_usb_connected = {{nullptr}, USB_EVT_CON, nullptr};
tmr_lnk flbc_pm8941_tmr_cb_tmo_disc_lnk;

const flbc_co flbc_pm8941_co = {
    .get_default_args = flbc_pm8941_get_default_args,
    .start = flbc_pm8941_start,
    .get_results = flbc_pm8941_get_results,
};

int rd(uint32_t addr, uint8_t* p_v) { return spmi_read(0, addr, p_v, 1); }
int wr(uint32_t addr, uint8_t v) { return spmi_write(0, addr, &v, 1); }

void flbc_pm8941_tmr_cb_tmo_disc(tmr_lnk*, uint32_t)
{
    std::lock_guard<std::mutex> l(mu);
    if (flbc_state != FLBC_WAIT_DISC)
        return;  // the disconnect came first
    // Detached here because the disconnect path, which otherwise removes the listener, will not
    // run for this test.
    usb_evt_detach(&flbc_pm8941_usb_disconnected);
    flbc_resp = FLBC_RESP_NOT_PULLED;
    flbc_state = FLBC_IDLE;
}

// Locked. Only values that were read are written back.
void flbc_pm8941_resume()
{
    // The boost is switched off before its mode and voltage are put back, with 5 ms between the
    // writes. The lock is held throughout, so flbc_pm8941_state() never returns this state; a
    // caller waits and then gets FLBC_IDLE.
    flbc_state = FLBC_RESTORING;
    wr(PM8941_BOOST_EN, BOOST_OFF);
    tmr_usleep(STEP_US);
    wr(PM8941_BOOST_ADAPTIVE, sb_adaptive_boost_mode_back);
    tmr_usleep(STEP_US);
    wr(PM8941_BOOST_VSET, sb_boost_vset_back);
    flbc_state = FLBC_IDLE;
}

// Locked. False when the registers could not be read: nothing was written.
bool flbc_pm8941_boost()
{
    // All three reads must succeed before the first write, since the restore depends on the saved
    // values.
    if (!rd(PM8941_BOOST_ADAPTIVE, &sb_adaptive_boost_mode_back) || !rd(PM8941_BOOST_VSET, &sb_boost_vset_back) ||
        !rd(PM8941_BOOST_EN, &sb_enable_control_back)) {
        flbc_resp = FLBC_RESP_READ_BOOST;
        return false;
    }
    // Each comma expression pauses 5 ms before the next write, and a failed write stops the chain.
    // The switch comes last, when mode and voltage are already set.
    if (!wr(PM8941_BOOST_ADAPTIVE, 0x00) || (tmr_usleep(STEP_US), !wr(PM8941_BOOST_VSET, BOOST_5V)) ||
        (tmr_usleep(STEP_US), !wr(PM8941_BOOST_EN, BOOST_ON))) {
        flbc_resp = FLBC_RESP_WRITE_BOOST;
        // True although the switch-on failed: some registers may have changed. The state is still
        // FLBC_WAIT_DISC, by which the caller knows that it must restore.
        return true;
    }
    flbc_state = FLBC_BOOST_ON;
    return true;
}

void flbc_pm8941_measure(uintptr_t seq, uintptr_t)
{
    std::lock_guard<std::mutex> l(mu);
    // If boost 1 was replugged and a new test has started boost 2, the old call still arrives with
    // seq 1, differs from 2 and leaves.
    if (flbc_state != FLBC_BOOST_ON || seq != boost_seq)
        return;  // replugged meanwhile
    usb_evt_detach(&flbc_pm8941_usb_connected);
    uint8_t sts = 0;
    if (!rd(PM8941_BOOST_STS, &sts)) {
        flbc_resp = FLBC_RESP_READ_STATUS;
    } else {
        // Keeps bit 7 alone: 0x80 gives 1, 0x7f gives 0.
        status = static_cast<uint8_t>(sts >> 7);
        int32_t mv = 0;
        flbc_resp = adcr_read(ADC_VCHG_SNS, ADCR_MV, &mv) == ADCR_OK ? FLBC_RESP_OK : FLBC_RESP_READ_VCHG;
        if (flbc_resp == FLBC_RESP_OK)
            vchg_sns_mv = mv;
    }
    flbc_pm8941_resume();
}

} // namespace

void flbc_pm8941_init()
{
    std::lock_guard<std::mutex> l(mu);
    // On a repeated init the timer may still be queued, so it is removed before its link is reset.
    if (flbc_pm8941_tmr_cb_tmo_disc_lnk.lnk.lnk.p_next != nullptr)
        tmr_cb_rm(&flbc_pm8941_tmr_cb_tmo_disc_lnk);
    rlnk_init(&flbc_pm8941_tmr_cb_tmo_disc_lnk.lnk, 0);
    flbc_state = FLBC_IDLE;
    flbc_resp = FLBC_RESP_NONE;
    status = 0;
    vchg_sns_mv = 0;
    args = flbc_default_args;
    flbc_co_attach(&flbc_pm8941_co);
}

void flbc_pm8941_get_default_args(flbc_arg* p_arg)
{
    FYX_ASSERT(p_arg != nullptr);
    *p_arg = flbc_default_args;
}

int flbc_pm8941_start(const flbc_arg* p_arg)
{
    FYX_ASSERT(p_arg != nullptr);
    // The product is checked in 64 bits because the timers take 32-bit microseconds: 4294967 ms
    // passes, 4294968 ms does not.
    FYX_ASSERT(static_cast<uint64_t>(p_arg->disc_tmo_ms) * 1000u <= UINT32_MAX);
    FYX_ASSERT(static_cast<uint64_t>(p_arg->boost_ms) * 1000u <= UINT32_MAX);
    std::lock_guard<std::mutex> l(mu);
    // A refused start leaves the running test as it was.
    if (flbc_state != FLBC_IDLE)
        return 0;
    args = *p_arg;
    // Set before the timer and the listener are armed. Both callbacks need the lock, so neither
    // can act until this function has returned.
    flbc_state = FLBC_WAIT_DISC;
    flbc_resp = FLBC_RESP_WAITING;
    status = 0;
    vchg_sns_mv = 0;
    tmr_cb_add(&flbc_pm8941_tmr_cb_tmo_disc_lnk, flbc_pm8941_tmr_cb_tmo_disc, args.disc_tmo_ms * 1000u);
    usb_evt_attach(&flbc_pm8941_usb_disconnected, flbc_pm8941_disconnected);
    return 1;
}

void flbc_pm8941_disconnected(uint32_t)
{
    std::lock_guard<std::mutex> l(mu);
    if (flbc_state != FLBC_WAIT_DISC)
        return;  // the time-out came first
    tmr_cb_rm(&flbc_pm8941_tmr_cb_tmo_disc_lnk);
    usb_evt_detach(&flbc_pm8941_usb_disconnected);
    if (!flbc_pm8941_boost()) {
        // Nothing was written, so there is nothing to restore.
        flbc_state = FLBC_IDLE;
        return;
    }
    if (flbc_state != FLBC_BOOST_ON) {
        flbc_pm8941_resume();
        return;
    }
    usb_evt_attach(&flbc_pm8941_usb_connected, flbc_pm8941_connected);
    // Measured later on the loop, not slept here: a replug must be seen.
    core_dfc(flbc_pm8941_measure, ++boost_seq, 0, args.boost_ms * 1000u);
}

void flbc_pm8941_connected(uint32_t)
{
    std::lock_guard<std::mutex> l(mu);
    if (flbc_state != FLBC_BOOST_ON)
        return;
    // The queued measurement is not cancelled; its state and sequence check discards it.
    flbc_resp = FLBC_RESP_REPLUGGED;
    usb_evt_detach(&flbc_pm8941_usb_connected);
    flbc_pm8941_resume();
}

void flbc_pm8941_get_results(uint32_t* p_resp, uint8_t* p_status, int32_t* p_mv)
{
    FYX_ASSERT(p_resp != nullptr && p_mv != nullptr);
    std::lock_guard<std::mutex> l(mu);
    *p_resp = flbc_resp;
    // The status is optional; the other two pointers are required.
    if (p_status)
        *p_status = status;
    *p_mv = vchg_sns_mv;
}

uint32_t flbc_pm8941_state()
{
    std::lock_guard<std::mutex> l(mu);
    return flbc_state;
}
