// The platform's 37 CPU and power-management settings and its four modes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "syscfg/syscfg.h"

constexpr int syscfg_modes_sz = 4;
constexpr int syscfg_settings_sz = 37;
constexpr size_t SYSCFG_TEXT_LEN = 200;  // a setting's text with its NUL

extern const syscfg_mode syscfg_modes[syscfg_modes_sz];
extern const syscfg_setting syscfg_settings[syscfg_settings_sz];

void syscfg_tarvesk_init();  // drivers phase
int syscfg_tarvesk_set_mode(uint32_t mode);
const syscfg_mode* syscfg_tarvesk_get_modes(int* count);
const syscfg_setting* syscfg_tarvesk_get_settings(int* count);
// One buffer per thread: concurrent listings do not mix their values.
const char* syscfg_tarvesk_get_setting(uint32_t index);
int syscfg_tarvesk_set_setting(uint32_t index, const char* text);
