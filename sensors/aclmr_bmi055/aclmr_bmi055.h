// The accelerometer half of the BMI055 on I2C ("bmi055-aclm"): readings,
// a FIFO capture, the interrupt-line and self-test check, offsets kept in
// trim id 31 and loaded at every start, and the memory image backed up in
// trim id 32.
//
// Threads and locks: commands of several channels may call at once; one
// lock serialises every operation, sleeps and the capture included.
#pragma once

#include <cstdint>

#include "aclmr/aclmr.h"

void aclmr_bmi055_init();  // drivers phase: not started, table attached

uint32_t aclmr_bmi055_store_offset();
int aclmr_bmi055_offset_calibration(float x, float y, float z);
void aclmr_bmi055_start();
void aclmr_bmi055_stop();
uint32_t aclmr_bmi055_chip_id();
int aclmr_bmi055_get(float* p_xyz);
// count 1 to 1000, mode 0, code 1 to 8; else 0. No accepted sample for
// ACLMR_BMI055_IDLE_US (the FIFO stays empty or reads zeros) fails it.
int aclmr_bmi055_get_samples(uint32_t count, uint32_t mode, uint32_t code, char* p_text);
int aclmr_bmi055_get_offset(float* p_xyz);
uint32_t aclmr_bmi055_get_rom_state();
uint32_t aclmr_bmi055_nvm_backup();

constexpr uint32_t ACLMR_BMI055_MAX_SAMPLES = 1000;
constexpr uint32_t ACLMR_BMI055_IDLE_US = 2000000;

// Conversions (count: the 12-bit value of a high and a low register byte).
int16_t aclmr_bmi055_dec2mg(uint8_t hi, uint8_t lo);  // count * 1000 / 1024, truncated
float aclmr_bmi055_mg2float(int16_t mg);              // mg * 1000 / 1024
float aclmr_bmi055_dec8mg(uint8_t hi, uint8_t lo);    // count * 1000 / 256 (range 8 g)
float aclmr_bmi055_offset2float(uint8_t o);           // o * 1000 / 128
uint8_t aclmr_bmi055_offset_byte(float v);            // the register byte of a value
uint8_t aclmr_bmi055_NVM_CRCcheck(const uint8_t* p_data, uint32_t len);
