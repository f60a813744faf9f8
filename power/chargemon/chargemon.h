// Charging monitor: runs a charging cycle on its own when a wall or simple
// charger is plugged in without a station. A five-state machine driven by a
// periodic tick on the timer thread; it logs to "/system/chargemon.txt",
// blinks the notification LED, shows its outcome on the display and powers
// the phone off when the charger is pulled. Currents follow the battery
// layer's sign convention (charging positive).
#pragma once

#include <cstdint>

#include "tmr/tmr.h"

struct cmcfg {
    uint32_t profile;  // 1 or 2: built-in defaults, others: taken whole
    uint32_t period_us;
    uint32_t keep_with_usb;
    uint32_t use_voltage;
    uint32_t discharge_enable;
    uint32_t stable_time_ms;
    uint8_t recharge_cap;
    uint8_t target_cap;
    uint8_t discharge_margin;
    uint8_t switch_margin;
    uint32_t recharge_voltage;
    uint32_t max_voltage;
    uint8_t max_temp;
    uint32_t wall_current;
    uint32_t simple_current;
    uint32_t capacity_mah;
    uint32_t charge_time_ms;
    uint32_t min_charge_ms;
    uint32_t recheck_ms;
    uint16_t backlight_level;
};

// Events besides the engine's entry and exit.
enum : int32_t { CHMON_EVT_TICK = 1, CHMON_EVT_CHARGER = 2 };

void chargemon_init();  // driver phase: the machine, profile 1
// Profile 1 or 2: its defaults, then every non-zero field of the record;
// any other profile: the record whole. Not null.
void chargemon_set_cfg(const cmcfg* p_cfg);
const cmcfg* chargemon_get_cfg();
// Starts in idle and arms the tick.
void chargemon_start();
// Removes the tick and waits for a running one (up to 100 x 50 ms): 0 when
// it stopped, 1 when a tick still runs.
int chargemon_stop();
// One time-stamped line appended to the log; dropped when it cannot open.
void chargemon_log_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The tick: handles one tick and re-arms while running.
void tmr_cb_chargemon(tmr_lnk* p_lnk, uint32_t interval_us);
// One tick without re-arming; whether the monitor still runs.
int chargemon_tick();
// The current state's name ("idle", "charging", ...).
const char* chargemon_state_name();
