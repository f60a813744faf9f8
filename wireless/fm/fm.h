// FM radio layer: the operations of one attached driver. Results: 0
// success, 1 failure (freq_set also 2, timed out); an empty slot gives
// FM_NOT_SUPPORTED without a call. Reads hand their value out beside the
// result, so a failed read never looks like the value 0. Every operation
// needs an attached table (FYX_ASSERT).
//
// Threads: the layer holds only the table pointer, set once at start-up;
// the driver serialises its own chip accesses.
#pragma once

#include <cstdint>

constexpr int FM_NOT_SUPPORTED = 4;

struct fm_co_t {
    int (*start)();
    void (*stop)();
    int (*chip_id)(uint16_t* p_id);
    int (*dev_id)(uint16_t* p_id);
    int (*band_set)(uint8_t band);
    int (*space_set)(uint8_t space);
    int (*vol_set)(uint16_t volume);
    int (*de_set)(uint8_t de);
    int (*freq_set)(uint32_t hz);
    int (*rssi_get)(uint16_t* p_rssi);
    int (*reg_get)(uint8_t reg, uint16_t* p_value);
};

void fm_init();  // layers phase: no table
void fm_co_attach(const fm_co_t* p_co);

int fm_start();
int fm_stop();  // 0 once the driver's stop ran
int fm_chip_id(uint16_t* p_id);
int fm_dev_id(uint16_t* p_id);
int fm_band_set(uint8_t band);
int fm_space_set(uint8_t space);
int fm_vol_set(uint16_t volume);
int fm_de_set(uint8_t de);
int fm_freq_set(uint32_t hz);
int fm_rssi_get(uint16_t* p_rssi);
int fm_reg_get(uint8_t reg, uint16_t* p_value);
