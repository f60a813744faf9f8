// Sysfs LED driver: each LED is a kernel LED class device.
#pragma once

#include <cstdint>

void light_linux_init();
void post_light_linux_init();
int linux_led_set(uint32_t id, uint16_t level);
// The value written for a level: 0 stays 0, else ((level + 1) << shift) - 1,
// saturated at 0xFFFF.
uint16_t linux_led_scale(uint16_t level, uint8_t shift);
