// Gyroscope layer: one attached operations table; each operation goes to
// the driver's slot, and an empty slot gives the fixed result noted (the
// capture and range slots must be filled). No lock of its own: the driver
// serialises its operations.
#pragma once

#include <cstdint>

// Filled by the driver's self test: the code, 0 when all is well.
struct gyro_selftest_rec {
    uint32_t reserved[12];
    uint16_t code;
};

struct gyro_co {
    int (*store_offset)(uint32_t a, uint32_t b, uint32_t c);
    int (*offset_calibration)(float x, float y, float z);  // measured rates, °/s
    void (*start)();
    void (*stop)();
    uint32_t (*chip_id)();
    int (*get)(double* p_xyz);                             // °/s; 1 started
    int (*get_offset)(float* p_xyz);
    int (*self_test)(gyro_selftest_rec* p_rec);
    float (*get_temp)();                                   // °C
    int (*calc_rms)(uint32_t a, uint32_t b, uint32_t c);
    int (*rw_temp_ta)(float* p_temp);                      // GYRO_TEMP_QUERY asks
    int (*init_ta)();
    int (*get_calibrated)(double* p_xyz);
    int (*backup)(uint32_t* p_flag);
    int (*acm_start)(uint32_t interval_ms);
    int (*acm_stop)(double* p_angles);                     // degrees
    int (*set_range)(uint32_t code);
    int (*set_bandwidth)(uint32_t code);
};

// The largest finite float: rw_temp_ta then reads instead of storing.
constexpr float GYRO_TEMP_QUERY = 3.40282347e38f;

void gyro_init();  // generic layers phase
void gyro_co_attach(const gyro_co* p_co);

int gyro_store_offset(uint32_t a, uint32_t b, uint32_t c);
int gyro_offset_calibration(float x, float y, float z);
void gyro_start();
void gyro_stop();
uint32_t gyro_chip_id();
int gyro_get(double* p_xyz);
int gyro_get_offset(float* p_xyz);
int gyro_self_test(gyro_selftest_rec* p_rec);
float gyro_get_temp();
int gyro_calc_rms(uint32_t a, uint32_t b, uint32_t c);
int gyro_rw_temp_ta(float* p_temp);
int gyro_init_ta();
int gyro_get_calibrated(double* p_xyz);
int gyro_backup(uint32_t* p_flag);
int gyro_acm_start(uint32_t interval_ms);
int gyro_acm_stop(double* p_angles);
int gyro_set_range(uint32_t code);
int gyro_set_bandwidth(uint32_t code);
