// PM8941 GPIOs as a pin group: mode and invert through the qpnp pin debug
// attributes "/sys/kernel/debug/qpnp_pin/pm8941-gpio/N/...", the input level
// from the GPIO's status register over SPMI bus 0.
#pragma once

#include <cstdint>

#include "pin/pin.h"

void pin_qpnp_init(uint32_t grp);  // installs the group, 1024 pins

uint32_t pin_qpnp_gpio_rd(int n);             // 0, 1, or 5 (not an input, or unreadable)
uint32_t pin_qpnp_gpio_set(int n, int level); // 1, or 0 (not an output, bad level, write failed)
int pin_qpnp_get_mode(int n);                 // the mode digit, -1 when unreadable
int pin_qpnp_set_mode(int n, int mode);       // 1 or 0
int pin_qpnp_get(const char* device, int n, const char* attr);           // digit or -1
int pin_qpnp_set(const char* device, int n, const char* attr, int value);  // 1 or 0
int pin_qpnp_cfg(int n, uint16_t cfg);   // no effect, 0
int pin_qpnp_cfgr(int n, uint16_t cfg);  // no effect, 0

uint32_t pin_qpnp_gpio_chg_fn(pin_hnd* p_hnd, uint16_t pin, uint32_t action, uint16_t cfg);
void pin_qpnp_gpio_evt_fn(pin_hnd* p_hnd, uint16_t pin, uint32_t level, uint16_t cfg, uint32_t enable);
uint8_t* pin_qpnp_gpio_res_fn(pin_hnd* p_hnd, uint32_t grp);
