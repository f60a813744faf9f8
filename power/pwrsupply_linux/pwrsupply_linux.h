// The kernel's battery power-supply attributes: readers for the battery and
// fuel-gauge layers.
#pragma once

#include <cstdint>

enum : uint32_t { PWRSUPPLY_VOLTAGE = 0, PWRSUPPLY_CURRENT = 1, PWRSUPPLY_CAPACITY = 2, PWRSUPPLY_TYPE = 3,
                  PWRSUPPLY_TEMP = 4, PWRSUPPLY_ATTRS = 5 };

struct pwrsupply_attr {
    uint32_t id;
    const char* name;  // under "/sys/class/power_supply/battery/"
};
extern const pwrsupply_attr pwrsupply_src_attr_info[PWRSUPPLY_ATTRS];

void pwrsupply_linux_init();  // driver phase: fuel gauge first, then the battery
// One attribute as a number in C notation; 1 success, 0 failure.
int pwrsupply_linux_read_attr(uint32_t id, int32_t* p_value);

// 1 success, 0 failure; voltage in mV, current in mA (attribute / 1000).
int battery_linux_read_voltage(int32_t* p_mv);
int battery_linux_read_current(int32_t* p_ma);
// Type 1 when the "type" attribute reads, else 0; the read's result.
int battery_linux_read_type(uint32_t* p_type);
// 1 with the value, 3 on failure.
int fuelgauge_linux_read_voltage(int32_t* p_mv);
int fuelgauge_linux_read_current(int32_t* p_ma);
