// The camera sensors: chips "camsensor-main" (/dev/v4l-subdev12, slave 0x10)
// and "camsensor-sub" (/dev/v4l-subdev13, slave 0x36) with 16-bit register
// addresses behind the sensor-configuration request. Value channels: the
// main sensor's `temp` (degrees, -20 to 80, its thermistor byte) and each
// sensor's `otp` (the OTP bytes from its first OTP register). The sub
// sensor's information byte is register 0x001a.
#pragma once

#include <cstdint>

constexpr uint16_t EMU_CAM_TEMP_REG = 0x0222;
constexpr uint16_t EMU_CAM_MAIN_OTP_REG = 0x9b24;
constexpr uint16_t EMU_CAM_SUB_OTP_REG = 0x3500;
constexpr uint16_t EMU_CAM_INFO_REG = 0x001a;

void emu_camsensor_init();
