// Charging monitor (configuration record only, so far).
#pragma once

#include <cstdint>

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
