// Camera sensor access over the sensor sub-device: OTP, the sub sensor's
// information byte and the main sensor's temperature.
#pragma once

#include <cstdint>

int camera_read_sensor(int fd, uint8_t addr7, uint16_t reg, int addr_type, uint32_t count,
                       uint8_t* buf);
int camera_write_sensor(int fd, uint8_t addr7, uint16_t reg, int addr_type, uint32_t count,
                        const uint8_t* data);
int camera_get_otp(uint8_t* buf);
int camera_get_temp(uint8_t* out);
int cam_raw2deg(const uint8_t* raw, int32_t* deg);
int camera_get_sdum_info(uint8_t* out);
