// SoC GPIOs through the kernel's sysfs interface "/sys/class/gpio", as a
// pin group. Every access opens, reads or writes, and closes its attribute.
#pragma once

#include <cstdint>

#include "pin/pin.h"

void gpio_linux_init(uint32_t grp);  // installs the group, 1024 pins

uint32_t gpio_linux_rd(int gpio);              // 0, 1, or 5 on failure
uint32_t gpio_linux_set(int gpio, int value);  // 1 or 0; makes the GPIO an output
// 1 done, -1 direction not written (or not 0/1), 0 export failed.
int gpio_linux_dir(int gpio, int direction);
int gpio_linux_cfg(int gpio, uint16_t cfg);   // no effect, 0
int gpio_linux_cfgr(int gpio, uint16_t cfg);  // no effect, 0

int gpio_linux_is_exported(int gpio);
int gpio_linux_export(int gpio);
int gpio_linux_set_direction(int gpio, int direction);

uint32_t gpio_chg_fn(pin_hnd* p_hnd, uint16_t pin, uint32_t action, uint16_t cfg);
void gpio_evt_fn(pin_hnd* p_hnd, uint16_t pin, uint32_t level, uint16_t cfg, uint32_t enable);
uint8_t* gpio_res_fn(pin_hnd* p_hnd, uint32_t grp);
