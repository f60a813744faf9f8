// GPS layer: the operations of one attached driver. Results: 0 success,
// 1 failure; an empty slot gives 1 without a call. Every operation needs an
// attached table (FYX_ASSERT). Only slots 4 and 5 have a caller (grsd).
#pragma once

#include <cstdint>

struct gps_co {
    int (*start)();
    int (*stop)();
    int (*send_cmd)(const uint8_t* p_cmd, uint32_t len);
    int (*get_snr)(uint32_t* p_cno);
    // One carrier-to-noise measurement: C/N0 in tenths, the peak FFT bin.
    int (*get_snr_v2)(uint16_t samples, uint8_t iterations, uint32_t* p_cno, uint32_t* p_index);
    // Starts that measurement in the background; get_snr_v2 collects it.
    int (*trigger_snr)(uint16_t samples, uint8_t iterations);
    int (*get_rtc)(uint32_t* p_rtc);
    int (*selftest)();
};

void gps_init();  // layers phase: no table
void gps_attach(const gps_co* p_co);

int gps_start();
int gps_stop();
int gps_send_cmd(const uint8_t* p_cmd, uint32_t len);
int gps_get_snr(uint32_t* p_cno);
int gps_get_snr_v2(uint16_t samples, uint8_t iterations, uint32_t* p_cno, uint32_t* p_index);
int gps_trigger_snr(uint16_t samples, uint8_t iterations);
int gps_get_rtc(uint32_t* p_rtc);
int gps_selftest();
