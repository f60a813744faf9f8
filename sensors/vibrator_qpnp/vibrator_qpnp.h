// The PMIC vibrator through its kernel attributes: the timed-output enable
// (run for MS, "0" stops) and the level. Each write opens, writes and
// closes its attribute.
//
// Threads: commands call from the channels' threads; the interval test
// re-arms on the timer thread. One mutex (vib_mu) covers the interval
// test's flag, its times and the callback's re-arm decision, so a stop or a
// new test never races a re-arm. It is held across the attribute write of a
// timed run; take no other lock inside it.
#pragma once

#include <cstdint>

enum vibrator_qpnp_err : int {
    VIB_ERR_OPEN = 2,   // opening the attribute failed
    VIB_ERR_SHORT = 3,  // fewer bytes written than the text holds
    VIB_ERR_LEVEL = 4,  // level outside 0 to 3100
    VIB_ERR_TIME = 6,   // time outside 1 to 60000 ms
};

constexpr const char* VIB_ENABLE_PATH = "/sys/devices/virtual/timed_output/vibrator/enable";
constexpr const char* VIB_LEVEL_PATH = "/sys/devices/qpnp_vib/qpnp_vib";

void vibrator_qpnp_init();  // driver phase: attaches the table

int vibrator_qpnp_start();
int vibrator_qpnp_stop();
int vibrator_qpnp_set_level(uint8_t sel, int32_t level);
int vibrator_qpnp_start_with_level(uint8_t sel, int32_t level);
int vibrator_qpnp_start_interval_test(uint8_t sel, int32_t level, uint16_t on_ms, uint16_t off_ms);
// A run of ms (1 to 60000).
int vibrator_qpnp_timed_run(uint32_t ms);
// 1 while an interval test is armed.
int vibrator_qpnp_interval_armed();
