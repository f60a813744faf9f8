/*
 * Runs a five-state machine that charges the battery up to a limit and starts again when it drops,
 * judged by capacity or by voltage as cfg.use_voltage says. The timer callback calls
 * chargemon_tick, which sends a tick event to the current state and then a charger event if the
 * charger type has changed; it re-arms itself while the monitor runs. In idle a charger event
 * chooses the next state, in the other four it powers the phone off. The states share one record:
 * a state sets the status text before a transition, and done and error show it. chargemon_init has
 * to run before chargemon_start.
 */
#include "chargemon/chargemon.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "autopoff/autopoff.h"
#include "battery/battery.h"
#include "charge/charge.h"
#include "core/core_assert.h"
#include "fsm/fsm.h"
#include "light/light.h"
#include "os/os.h"
#include "screen/screen.h"
#include "usb/usb.h"

namespace {

constexpr const char* LOG_PATH = "/system/chargemon.txt";
constexpr int LOG_MSG_MAX = 127;
constexpr uint32_t LIGHT_NOTIFY = 46, LIGHT_NOTIFY_RED = 1, LIGHT_LED = 18, LIGHT_BACKLIGHT = 1;
constexpr uint32_t LED_FULL = 255;
// Equals none of the charger types, so the first successful read after idle is entered raises a
// charger event even with nothing plugged in.
constexpr uint32_t CHARGER_UNREAD = 4;
constexpr int STOP_POLLS = 100;
constexpr uint32_t STOP_POLL_MS = 50;
constexpr uint32_t BLACK = 0x000000, GREEN = 0x00FF00, RED = 0xFF0000;
constexpr uint32_t TEXT_X = 10, TEXT_Y = 40;

// Judges by capacity: charges to 60 %, again below 58 %, with a tick every 2 s and a limit of 3
// hours. Its voltage limits are 0, so a record that turns use_voltage on over this profile must
// bring its own.
const cmcfg profile1 = {
    .profile = 1, .period_us = 2000000, .keep_with_usb = 0, .use_voltage = 0, .discharge_enable = 1,
    .stable_time_ms = 120000, .recharge_cap = 58, .target_cap = 60, .discharge_margin = 2, .switch_margin = 1,
    .recharge_voltage = 0, .max_voltage = 0, .max_temp = 80, .wall_current = 1500, .simple_current = 1500,
    .capacity_mah = 3000, .charge_time_ms = 10800000, .min_charge_ms = 0, .recheck_ms = 120000, .backlight_level = 128,
};
// Judges by voltage: charges up to 4100 mV and again below 4000 mV.
const cmcfg profile2 = {
    .profile = 2, .period_us = 2000000, .keep_with_usb = 0, .use_voltage = 1, .discharge_enable = 1,
    .stable_time_ms = 120000, .recharge_cap = 58, .target_cap = 60, .discharge_margin = 2, .switch_margin = 1,
    .recharge_voltage = 4000, .max_voltage = 4100, .max_temp = 60, .wall_current = 1500, .simple_current = 1500,
    .capacity_mah = 3400, .charge_time_ms = 10800000, .min_charge_ms = 0, .recheck_ms = 120000, .backlight_level = 80,
};

// Indexes the states array and the name and handler tables in chargemon_fsm_ctor, so all of them
// must keep this order.
enum state_id { IDLE, CHARGING, DISCHARGING, DONE, ERROR, STATES };

struct chmon_t {
    fsm machine;  // first: handlers get it back as the record
    fsm_state states[STATES];
    uint32_t led_on;
    // Advances only through time_update, which idle does not call, and supplies the time stamps of
    // the log.
    uint32_t total_ms;
    // Time since charging was entered; retries do not reset it, so they count towards the time
    // limit.
    uint32_t charge_ms;
    const char* status_text;
    uint32_t charger_type;
    // Cleared by idle to end the monitor from inside a tick; chargemon_tick returns it and the
    // callback then does not re-arm.
    std::atomic<uint32_t> running;
    // Lets chargemon_stop see from another thread that a tick is being handled.
    std::atomic<uint32_t> in_tick;
    uint32_t last_tick_us;
    // Estimated charge in the battery, not just the charge added: it starts from the capacity read
    // on entry.
    uint32_t charged_uah;
    uint8_t retries;
    // Shared by discharging and done, which each reset it on entry.
    uint32_t check_ms;
};

chmon_t chmon_fsm;
cmcfg cfg = profile1;
tmr_lnk tmr_chargemon;

const fsm_msg msg_tick = {CHMON_EVT_TICK};
const fsm_msg msg_charger = {CHMON_EVT_CHARGER};

// Valid because machine is the first member of chmon_t.
chmon_t& me(fsm* p) { return *reinterpret_cast<chmon_t*>(p); }
void go(chmon_t& m, state_id s) { fsm_state_tran(&m.machine, &m.states[s]); }

// Every field that the given record holds non-zero.
void overlay(const cmcfg& from)
{
// Zero means "not given", so a record cannot switch a default off: discharge_enable = 0 over
// profile 1 leaves it at 1. Only a record with another profile number can set zeros.
#define TAKE(f) if (from.f) cfg.f = from.f
    TAKE(period_us); TAKE(keep_with_usb); TAKE(use_voltage); TAKE(discharge_enable);
    TAKE(stable_time_ms); TAKE(recharge_cap); TAKE(target_cap); TAKE(discharge_margin);
    TAKE(switch_margin); TAKE(recharge_voltage); TAKE(max_voltage); TAKE(max_temp);
    TAKE(wall_current); TAKE(simple_current); TAKE(capacity_mah); TAKE(charge_time_ms);
    TAKE(min_charge_ms); TAKE(recheck_ms); TAKE(backlight_level);
#undef TAKE
}

// Uses the separate LED if the phone has one, else the red notification light. Callers preset
// led_on to force a result: 0 before the call turns the light on, 1 turns it off.
void toggle_led(chmon_t& m)
{
    uint32_t level = m.led_on ? 0 : LED_FULL;
    if (light_exist(LIGHT_LED))
        light_set(LIGHT_LED, 0, level);
    else
        light_set(LIGHT_NOTIFY, LIGHT_NOTIFY_RED, level);
    m.led_on = !m.led_on;
}

// Milliseconds since the last update, counted into the state's clocks.
uint32_t time_update(chmon_t& m, uint32_t* p_state_ms)
{
    uint32_t now = tmr_get();
    // The unsigned difference stays right when the 32-bit microsecond counter wraps once, which
    // takes about 71 minutes, far longer than a 2 s tick.
    uint32_t elapsed = (now - m.last_tick_us) / 1000;
    m.total_ms += elapsed;
    if (p_state_ms)
        *p_state_ms += elapsed;
    m.last_tick_us = now;
    return elapsed;
}

int32_t read_voltage()
{
    int32_t mv = 0;
    // A failed read gives 0, so callers see a low voltage and not an error.
    return battery_read_voltage(&mv) ? mv : 0;
}

struct reading {
    int32_t pct = 0, mv = 0, ma = 0;
};
reading read_all()
{
    reading r;
    battery_read_capacity(&r.pct, &r.mv, &r.ma);
    return r;
}

void log_reading(const reading& r) { chargemon_log_print("%d%%, %dmV, %dmA", r.pct, r.mv, r.ma); }

// The median of three readings, against a single bad one.
int32_t get_cap()
{
    int32_t c[3] = {};
    for (int32_t& v : c)
        battery_read_capacity(&v, nullptr, nullptr);
    // Sorting puts the median in the middle: readings of 40, 0 and 41 give 40. The log line
    // therefore shows them in ascending order, not in the order read.
    std::sort(c, c + 3);
    chargemon_log_print("capacities read: %d%%, %d%%, %d%%", c[0], c[1], c[2]);
    return c[1];
}

void chargemon_shutdown()
{
    chargemon_log_print("Powering off.");
    autopoff_power_off();
}

void charger_pulled()
{
    chargemon_log_print("Charger disconnected.");
    chargemon_shutdown();
}

// Relies on charger_type, which chargemon_tick stores before it sends the charger event.
void start_charging(const chmon_t& m)
{
    uint32_t ma = 0;
    if (m.charger_type == CHARGE_TYPE_WALL) {
        charge_set_mode(CHARGE_MODE_START_DCP);
        ma = cfg.wall_current;
    } else if (m.charger_type == CHARGE_TYPE_SIMPLE) {
        charge_set_mode(CHARGE_MODE_START_SIMPLE);
        ma = cfg.simple_current;
    }
    // An input current of 0 asks the driver for its default. The PM8941 driver takes battery
    // currents from 200 to 3000 mA in steps of 50, so configured currents have to fit that.
    if (ma)
        charge_set_current(ma, 0);
    chargemon_log_print("Starting charging at %dmA", static_cast<int>(ma));
}

void show(uint32_t colour, const char* text)
{
    screen_guard g;  // one whole frame, not torn by another drawer
    screen_start(0, 0);
    screen_clear(colour);
    if (text)
        screen_print(text, TEXT_X, TEXT_Y, BLACK);
    screen_invalidate();
}

// Waits for a charger and decides where to go. The tick event can only end the monitor; the choice
// of state is made on the charger event, which comes after it in the same chargemon_tick call.
int idle(fsm* p, const fsm_msg* msg)
{
    chmon_t& m = me(p);
    switch (fsm_evt_get(msg)) {
    case FSM_SIG_ENTRY:
        m.charger_type = CHARGER_UNREAD;
        return 0;
    case FSM_SIG_EXIT:
        return 0;
    case CHMON_EVT_TICK: {
        uint32_t configured = 0;
        // A configured USB connection ends the monitor unless keep_with_usb is set. With running
        // cleared, chargemon_tick skips the charger check and the callback does not re-arm.
        if (!cfg.keep_with_usb && usb_get(USB_GET_CONFIGURED, &configured) == 1 && configured) {
            m.running = 0;
            chargemon_log_print("Terminating charging monitor.");
        }
        return 0;
    }
    case CHMON_EVT_CHARGER:
        break;
    default:
        return 1;
    }
    static const char* const connected[] = {"No charger connected.", "USB connected (no charging).",
                                            "USB Wall charger connected.", "Simple charger connected."};
    // The texts are indexed by charger type; the bound keeps CHARGER_UNREAD out.
    if (m.charger_type < 4)
        chargemon_log_print("%s", connected[m.charger_type]);
    if (m.charger_type != CHARGE_TYPE_WALL && m.charger_type != CHARGE_TYPE_SIMPLE)
        return 0;
    chargemon_log_print("Charger connected.");
    uint32_t type = 0;
    if (!battery_read_type(&type) || (type != 1 && type != 2)) {
        // Set before the transition, because the entry of the error state logs and shows it.
        m.status_text = "No valid battery detected";
        go(m, ERROR);
        return 0;
    }
    if (cfg.use_voltage) {
        int32_t mv = read_voltage();
        if (mv > static_cast<int32_t>(cfg.max_voltage)) {
            chargemon_log_print("Voltage (%d mV) too high for charging.", mv);
            m.status_text = "Start voltage not low enough";
            go(m, DONE);
        } else {
            go(m, CHARGING);
        }
        return 0;
    }
    int32_t cap = 0;
    if (!battery_read_capacity(&cap, nullptr, nullptr))
        cap = 0;
    // With profile 1, 63 % and more goes to discharging, 61 and 62 % straight to done, and 60 % or
    // less to charging. With discharging disabled, everything above 60 % is done.
    if (cfg.discharge_enable && cap > cfg.target_cap + cfg.discharge_margin) {
        chargemon_log_print("Capacity (%d) too high,need discharging.", cap);
        m.status_text = "discharging now";
        go(m, DISCHARGING);
    } else if (cap > cfg.target_cap) {
        chargemon_log_print("Capacity (%d) too high for charging.", cap);
        m.status_text = "Start capacity not low enough";
        go(m, DONE);
    } else {
        go(m, CHARGING);
    }
    return 0;
}

void charging_entry(chmon_t& m)
{
    if (cfg.use_voltage) {
        chargemon_log_print("Starting voltage (%dmV).", read_voltage());
    } else {
        int32_t cap = get_cap();
        // Percent to microampere-hours: 40 % of 3000 mAh is 1200 mAh, stored as 1200000.
        m.charged_uah = static_cast<uint32_t>(cap) * cfg.capacity_mah / 100 * 1000;
        chargemon_log_print("Starting capacity (%d%%, %dmAh).", cap, static_cast<int>(m.charged_uah / 1000));
    }
    start_charging(m);
    // Puts the notification light out first, then led_on = 0 makes the toggle switch the LED on.
    light_set(LIGHT_NOTIFY, 0, 0);
    m.led_on = 0;
    toggle_led(m);
    m.charge_ms = 0;
    // Without this, the first tick would count the time since the last update in an earlier state
    // as charging time.
    m.last_tick_us = tmr_get();
    m.check_ms = 0;
    autopoff_stop();
}

void log_time_left(int32_t remaining_mah, int32_t ma)
{
    // No estimate without a charge current; a passed target has nothing left.
    if (ma <= 0)
        return;
    // mAh times 3600 over mA gives seconds: 600 mAh at 1500 mA is 1440 s, logged as 0h:24m:0s.
    int64_t s = remaining_mah > 0 ? static_cast<int64_t>(remaining_mah) * 3600 / ma : 0;
    chargemon_log_print("Estimated time left %dh:%dm:%ds", static_cast<int>(s / 3600), static_cast<int>((s / 60) % 60),
                        static_cast<int>(s % 60));
}

// One step of charging. The checks run in a fixed order and the first that asks for a transition
// ends the tick: temperature, then in voltage mode time limit and voltage, or in capacity mode
// target, time limit and a battery that is losing charge.
void charging_tick(chmon_t& m)
{
    toggle_led(m);
    int32_t temp = 0;
    // An unreadable temperature is treated like one that is too high.
    if (!battery_read_temp(&temp) || temp > cfg.max_temp) {
        m.status_text = "Battery temperature too high";
        go(m, ERROR);
        return;
    }
    uint32_t elapsed = time_update(m, &m.charge_ms);
    if (cfg.use_voltage) {
        if (m.charge_ms >= cfg.charge_time_ms) {
            m.status_text = "Charging time limit reached";
            go(m, ERROR);
            return;
        }
        int32_t mv = read_voltage();
        if (mv >= static_cast<int32_t>(cfg.max_voltage)) {
            chargemon_log_print("Voltage reached limit, charging done.");
            chargemon_log_print("Read voltage %dmV, Max voltage %dmV", mv, static_cast<int>(cfg.max_voltage));
            go(m, DONE);
        }
        return;
    }
    reading r = read_all();
    // mA times ms over 3600 gives microampere-hours: 1500 mA for 2000 ms adds 833. The product is
    // formed in 64 bits because a long gap between ticks could overflow 32. Negative currents are
    // not subtracted.
    if (r.ma > 0)
        m.charged_uah += static_cast<uint32_t>(static_cast<uint64_t>(r.ma) * elapsed / 3600);
    // Back to percent: 1800000 / 3000 / 10 is 60. The state goes by this running count, not by the
    // percentage just read.
    uint32_t level = m.charged_uah / cfg.capacity_mah / 10;
    uint32_t target_mah = cfg.capacity_mah * cfg.target_cap / 100;
    chargemon_log_print("%d%%, %dmV, %dmA, %dmAh/%dmAh", static_cast<int>(level), r.mv, r.ma,
                        static_cast<int>(m.charged_uah / 1000), static_cast<int>(target_mah));
    if (cfg.discharge_enable) {
        // With the margin of 1, charging ends at 59 % for a target of 60, but not before
        // min_charge_ms. The discharging state then lets the readings settle and decides whether
        // that was enough.
        if (m.charge_ms >= cfg.min_charge_ms && level + cfg.switch_margin >= cfg.target_cap) {
            go(m, DISCHARGING);
            return;
        }
    } else if (level >= cfg.target_cap) {
        chargemon_log_print("Charging done.");
        go(m, DONE);
        return;
    }
    // Checked after the target, so a charge that gets there on its last tick does not end as an
    // error.
    if (m.charge_ms >= cfg.charge_time_ms) {
        m.status_text = "Charging time limit reached";
        go(m, ERROR);
        return;
    }
    // The battery is being drained although charging is on. Charging is stopped and started again
    // on up to three such ticks in a row; the next one is an error.
    if (r.ma < 0) {
        if (m.retries > 2) {
            m.status_text = "Charging did not start";
            go(m, ERROR);
            return;
        }
        charge_set_mode(CHARGE_MODE_STOP);
        start_charging(m);
        ++m.retries;
        chargemon_log_print("Start charging retry %d", m.retries);
        return;
    }
    // Both values are made signed before the subtraction, so a passed target gives a negative rest
    // and not a huge one.
    log_time_left(static_cast<int32_t>(target_mah) - static_cast<int32_t>(m.charged_uah / 1000), r.ma);
    // Reached with a current of 0 or more, so only uninterrupted failures add up.
    m.retries = 0;
}

// Its exit leaves status_text alone, unlike those of the next three states, so an error text set
// in charging_tick reaches the error screen.
int charging(fsm* p, const fsm_msg* msg)
{
    chmon_t& m = me(p);
    switch (fsm_evt_get(msg)) {
    case FSM_SIG_ENTRY: charging_entry(m); return 0;
    case FSM_SIG_EXIT:
        if (!charge_set_mode(CHARGE_MODE_STOP))
            chargemon_log_print("charge_set_mode failed.");
        // Pretends the LED is on so that the toggle turns it off, whichever phase the blinking was
        // in.
        m.led_on = 1;
        toggle_led(m);
        return 0;
    case CHMON_EVT_TICK: charging_tick(m); return 0;
    // A change to another charger type lands here too, not only an unplugged cable.
    case CHMON_EVT_CHARGER:
        chargemon_log_print("Charger disconnected.");
        charge_set_mode(CHARGE_MODE_STOP);
        chargemon_shutdown();
        return 0;
    default: return 1;
    }
}

// Both ways into this state lie on the capacity path, so it judges by percentage only.
void discharging_tick(chmon_t& m)
{
    time_update(m, &m.check_ms);
    toggle_led(m);
    reading r = read_all();
    log_reading(r);
    // No decision is taken until the window has passed; with profile 1 that is more than 120 s
    // after entry.
    if (m.check_ms <= cfg.stable_time_ms) {
        chargemon_log_print("waiting for voltage and current stable.");
        return;
    }
    m.check_ms = 0;
    chargemon_log_print("enough time have passed for stable voltage and current.");
    // With profile 1, 58 to 62 % is done and less goes back to charging. Above 62 % neither branch
    // applies, and the state waits for another full window.
    if (r.pct >= cfg.recharge_cap && r.pct <= cfg.target_cap + cfg.discharge_margin) {
        chargemon_log_print("Discharging done.");
        go(m, DONE);
    } else if (r.pct < cfg.recharge_cap) {
        go(m, CHARGING);
    }
}

int discharging(fsm* p, const fsm_msg* msg)
{
    chmon_t& m = me(p);
    switch (fsm_evt_get(msg)) {
    case FSM_SIG_ENTRY:
        show(BLACK, nullptr);
        light_set(LIGHT_NOTIFY, 0, 0);
        m.led_on = 0;
        toggle_led(m);
        m.last_tick_us = tmr_get();
        m.check_ms = 0;
        light_set(LIGHT_BACKLIGHT, 0, cfg.backlight_level);
        chargemon_log_print("Entering discharge state");
        autopoff_stop();
        return 0;
    case FSM_SIG_EXIT:
        light_set(LIGHT_BACKLIGHT, 0, 0);
        m.status_text = "";
        m.led_on = 1;
        toggle_led(m);
        return 0;
    case CHMON_EVT_TICK: discharging_tick(m); return 0;
    case CHMON_EVT_CHARGER: charger_pulled(); return 0;
    default: return 1;
    }
}

// The reading that done and error log, by the criterion.
reading log_criterion()
{
    reading r;
    if (cfg.use_voltage) {
        r.mv = read_voltage();
        chargemon_log_print("%dmV", r.mv);
    } else {
        r = read_all();
        log_reading(r);
    }
    return r;
}

// Logs a reading on every tick but acts on it only once per recheck_ms.
void done_tick(chmon_t& m)
{
    time_update(m, &m.check_ms);
    reading r = log_criterion();
    if (m.check_ms < cfg.recheck_ms)
        return;
    chargemon_log_print("check if capacity keeps higher than recharge_cap.");
    // The start level lies below the stop level, so charging does not switch on and off around one
    // value: with profile 1 a battery at 58 % is left alone and 57 % starts charging.
    bool low = cfg.use_voltage ? r.mv < static_cast<int32_t>(cfg.recharge_voltage) : r.pct < cfg.recharge_cap;
    if (low)
        go(m, CHARGING);
    else
        m.check_ms = 0;
}

int done(fsm* p, const fsm_msg* msg)
{
    chmon_t& m = me(p);
    switch (fsm_evt_get(msg)) {
    case FSM_SIG_ENTRY:
        show(GREEN, m.status_text);
        light_set(LIGHT_BACKLIGHT, 0, cfg.backlight_level);
        m.check_ms = 0;
        m.last_tick_us = tmr_get();
        chargemon_log_print("Entering done state");
        return 0;
    case FSM_SIG_EXIT:
        light_set(LIGHT_BACKLIGHT, 0, 0);
        m.status_text = "";
        return 0;
    case CHMON_EVT_TICK: done_tick(m); return 0;
    case CHMON_EVT_CHARGER: charger_pulled(); return 0;
    default: return 1;
    }
}

int error(fsm* p, const fsm_msg* msg)
{
    chmon_t& m = me(p);
    switch (fsm_evt_get(msg)) {
    case FSM_SIG_ENTRY:
        chargemon_log_print("Error state: %s.", m.status_text);
        show(RED, m.status_text);
        light_set(LIGHT_BACKLIGHT, 0, cfg.backlight_level);
        return 0;
    case FSM_SIG_EXIT:
        light_set(LIGHT_BACKLIGHT, 0, 0);
        m.status_text = "";
        return 0;
    case CHMON_EVT_TICK:
        // Only the session clock runs here, which keeps the log stamps moving. No tick leads out
        // of this state; a charger change powers the phone off.
        time_update(m, nullptr);
        log_criterion();
        return 0;
    case CHMON_EVT_CHARGER: charger_pulled(); return 0;
    default: return 1;
    }
}

void chargemon_fsm_ctor(chmon_t& m)
{
    static const char* const names[STATES] = {"idle", "charging", "discharging", "done", "error"};
    static const fsm_handler handlers[STATES] = {idle, charging, discharging, done, error};
    fsm_ctor(&m.machine, "chargemon");
    for (int i = 0; i < STATES; ++i)
        fsm_state_ctor(&m.states[i], names[i], handlers[i]);
}

} // namespace

void chargemon_init()
{
    chargemon_fsm_ctor(chmon_fsm);
    chmon_fsm.status_text = "";
    chmon_fsm.running = 0;
    chmon_fsm.in_tick = 0;
    chmon_fsm.retries = 0;
    rlnk_init(&tmr_chargemon.lnk, 0);
    cfg = profile1;
}

void chargemon_set_cfg(const cmcfg* p_cfg)
{
    // The record is copied, so the caller need not keep it. For profiles 1 and 2 the defaults are
    // loaded first, which drops earlier settings: profile 2 with target_cap 70 gives profile 2
    // with that one field changed.
    FYX_ASSERT(p_cfg);
    if (p_cfg->profile == 1 || p_cfg->profile == 2) {
        cfg = p_cfg->profile == 1 ? profile1 : profile2;
        overlay(*p_cfg);
    } else {
        // Taken as it is, zeros included. capacity_mah must not be 0, since charging_tick divides
        // by it.
        cfg = *p_cfg;
    }
}

const cmcfg* chargemon_get_cfg() { return &cfg; }

void chargemon_start()
{
    chmon_t& m = chmon_fsm;
    // Elapsed time counts from here, also for an error state entered from idle.
    m.last_tick_us = tmr_get();
    fsm_start(&m.machine, &m.states[IDLE]);
    m.running = 1;
    // Zeroed before the first log line, so each session's stamps start at 0.000.
    m.total_ms = 0;
    chargemon_log_print("-------- New session ---------");
    tmr_cb_add(&tmr_chargemon, tmr_cb_chargemon, cfg.period_us);
}

// Removes the timer first and then waits up to 5 s for a tick in progress. On a timeout running
// stays set and 1 is returned.
int chargemon_stop()
{
    tmr_cb_rm(&tmr_chargemon);
    for (int i = 0; i < STOP_POLLS && chmon_fsm.in_tick; ++i)
        tmr_msleep(STOP_POLL_MS);
    if (chmon_fsm.in_tick)
        return 1;
    chmon_fsm.running = 0;
    return 0;
}

// The tick event goes first, so idle can end the monitor before the charger is looked at.
int chargemon_tick()
{
    chmon_t& m = chmon_fsm;
    m.in_tick = 1;
    fsm_evt(&m.machine, &msg_tick);
    if (m.running) {
        uint32_t type = 0;
        // A failed read is not taken for an unplugged charger; the stored type stays and is
        // compared again on the next tick. The new type is stored before the event because the
        // handlers read it from the record.
        if (charge_get_mode(CHARGE_GET_TYPE, &type) == 1 && type != m.charger_type) {
            m.charger_type = type;
            fsm_evt(&m.machine, &msg_charger);
        }
    }
    int running = m.running ? 1 : 0;
    m.in_tick = 0;
    return running;
}

void tmr_cb_chargemon(tmr_lnk*, uint32_t)
{
    // Re-arms after the work is done, so the time between ticks is the period plus the handling
    // time. A changed period_us takes effect here.
    if (chargemon_tick())
        tmr_cb_add(&tmr_chargemon, tmr_cb_chargemon, cfg.period_us);
}

const char* chargemon_state_name()
{
    fsm_state* s = fsm_state_curr(&chmon_fsm.machine);
    // Gives an empty name when the machine has no current state.
    return s ? s->name : "";
}

void chargemon_log_print(const char* fmt, ...)
{
    // Room for 127 characters, the newline and a spare byte.
    char msg[LOG_MSG_MAX + 2];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(msg, LOG_MSG_MAX + 1, fmt, ap);
    va_end(ap);
    // vsnprintf returns the full length even when it cuts the text, so 200 must be brought down to
    // 127. A formatting error leaves an empty line.
    size_t len = n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), LOG_MSG_MAX);
    msg[len++] = '\n';
    int fd = os_open(LOG_PATH, O_WRONLY | O_CREAT | O_APPEND, 0777);
    if (fd < 0)
        return;
    char stamp[32];
    uint32_t t = chmon_fsm.total_ms;
    // Seconds and milliseconds of the session: 123456 ms becomes "[   123.456] ".
    int sn = std::snprintf(stamp, sizeof stamp, "[%6d.%03d] ", static_cast<int>(t / 1000), static_cast<int>(t % 1000));
    (void)!os_write(fd, stamp, static_cast<size_t>(sn));
    (void)!os_write(fd, msg, len);
    os_close(fd);
}
