// The gyroscope half of the BMI055 on I2C ("bmi055-gyro"): rates, offsets
// kept in trim id 40 and loaded at every start, the interrupt-line and
// built-in self test, the internal image backed up in trim id 41, and a
// timed capture written to GYRO_BMI055_FILE and integrated into angles.
//
// Threads and locks: one lock serialises every operation. The capture runs
// on the timer thread, one expiry per sample, taking the lock for that
// sample only, so other timers run between samples. Only one capture is
// armed at a time; while it is, the range and bandwidth stay as set. The
// stop clears the run flag before it takes the lock, so samples that come
// back to back (a short interval, a scaled clock) cannot keep it out.
#pragma once

#include <cstdint>

#include "gyro/gyro.h"

constexpr const char* GYRO_BMI055_FILE = "/system/fyxdebug/gyro.txt";
constexpr uint32_t GYRO_BMI055_SAMPLES = 10000;

void gyro_bmi055_init();  // drivers phase: not started, table attached

int gyro_bmi055_offset_calibration(float x, float y, float z);
void gyro_bmi055_start();
void gyro_bmi055_stop();
uint32_t gyro_bmi055_chip_id();
int gyro_bmi055_get(double* p_xyz);       // 0 also when a register read fails
int gyro_bmi055_get_offset(float* p_xyz);
int gyro_bmi055_self_test(gyro_selftest_rec* p_rec);
float gyro_bmi055_get_temp();             // NaN when not started or unreadable
int gyro_bmi055_backup(uint32_t* p_flag);
// 0 when not started, the interval is 0 or a capture is already armed.
int gyro_bmi055_acm_start(uint32_t interval_ms);
// Waits for the capture's end, writes the file, gives the angles.
int gyro_bmi055_acm_stop(double* p_angles);
int gyro_bmi055_set_range(uint32_t code);
int gyro_bmi055_set_bandwidth(uint32_t code);

// The five offset bytes (register layout of 0x36 to 0x3A) and back; counts
// are 12-bit, 16.384 to 1 °/s.
void gyro_bmi055_ofs_pack(const int16_t* p_counts, uint8_t* p_bytes);
void gyro_bmi055_ofs_unpack(const uint8_t* p_bytes, int16_t* p_counts);
int16_t gyro_bmi055_ofs_count(float rate);  // the count that cancels a measured rate
int16_t gyro_bmi055_dec2mg(uint8_t hi, uint8_t lo);
