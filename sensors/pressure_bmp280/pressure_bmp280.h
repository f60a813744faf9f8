// The BMP280 barometer on I2C ("bmp280ap"). Power on starts normal mode;
// every reading reads its registers one byte at a time, the calibration
// included, and compensates in double precision. The last computation's
// values stay for the register dump; the internal test runs fixed data
// through the same compensation without the chip.
//
// Threads: any command thread. One lock serialises every operation.
#pragma once

#include <cstdint>

void pressure_bmp280_init();  // drivers phase: table attached

// The datasheet's compensation of raw UT, UP with the twelve calibration
// words (T1, T2, T3, P1 ... P9); results truncated toward zero and
// saturated to 32 bits.
struct pressure_bmp280_result {
    int32_t pa;       // whole pascals
    int32_t centi_c;  // hundredths of a degree
    int32_t whole_c;  // whole degrees
};
pressure_bmp280_result pressure_bmp280_compensate(const int32_t cal[12], int32_t ut, int32_t up);
int32_t pressure_bmp280_sat32(double v);
