// Vibrator layer: forwards the motor's operations to the attached driver,
// and measures a vibration (amplitude per axis, frequency) through the
// driver's sample source, when it has one.
//
// Threads: the motor operations are the driver's (see its header); a
// measurement runs on one thread at a time (the caller's worker) and owns
// the buffers between vibr_measure_init and vibr_measure_exit.
#pragma once

#include <cstddef>
#include <cstdint>

// A level argument meaning "the level now set": nothing is written.
constexpr int32_t VIBRATOR_LEVEL_NOW = -1;

struct vibrator_co_t {
    int (*start)();
    int (*stop)();
    int (*set_level)(uint8_t sel, int32_t level);
    int (*start_with_level)(uint8_t sel, int32_t level);
    int (*start_interval_test)(uint8_t sel, int32_t level, uint16_t on_ms, uint16_t off_ms);
    // The sample source; empty slots: the product has none.
    uint32_t (*sample_size)();
    float (*sample_get)(const void* buf, uint32_t index, uint32_t channel);
    void (*sample_set)(void* buf, uint32_t index, uint32_t channel, float value);
    int (*sample_read)(uint32_t count, uint32_t period_us, int32_t mode, void* buf);
};

void vibrator_init();  // layer phase
void vibrator_co_attach(const vibrator_co_t* co);

int vibrator_start();
int vibrator_stop();
int vibrator_set_level(uint32_t sel, int32_t level);
int vibrator_start_with_level(uint32_t sel, int32_t level);
int vibrator_start_interval_test(uint32_t sel, int32_t level, uint32_t on_ms, uint32_t off_ms);

// ---- measurement ----

struct vibm_cfg_t {
    int32_t read_mode;     // passed to sample_read
    int32_t peak_select;   // 1 the higher-frequency of two strong peaks, 0 the lower
    int32_t period_us;     // sample period
    int32_t sample_count;  // n, analysed; at least 150
    int32_t lead_in;       // m, read before the analysed ones; at least 1
};

struct vibt_result_t {
    double ampl_x, ampl_y, ampl_z, freq;
};

constexpr int VIBM_SAMPLES = 1501;  // sample room: n + m plus the spare one
constexpr const char* VIBT_DATA_FILE = "/system/fyxdebug/vibt_data.txt";

void vibr_measure_set_cfg(const vibm_cfg_t* cfg);  // nullptr: none
// 1 when the source can measure and both buffers are allocated, else 0
// (nothing left allocated).
int vibr_measure_init();
void vibr_measure_exit();
// One measurement at a level (0: the motor is not run; VIBRATOR_LEVEL_NOW:
// run at the present level). 1 with *res filled, 0 on failure.
int vibr_measure(vibt_result_t* res, int32_t level);
// The spectrum bin (numbered from 1) of magnitudes mag[i * stride]: the
// strongest, unless a second local peak is above 0.7 of it; then
// peak_select picks (1 the higher bin, 0 the lower, else the second).
uint32_t vibr_peak_bin(const double* mag, size_t stride, uint32_t n, int32_t peak_select);
