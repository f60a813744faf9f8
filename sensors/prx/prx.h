// The proximity layer: one attached driver table of ten slots, written
// for optical and capacitive sensors alike. An empty slot does nothing and
// gives 0 (not supported). The layer masks the 8- and 16-bit arguments to
// their width. Every operation asserts that a table is attached.
// Threads: the layer keeps only the pointer, set at start-up.
#pragma once

#include <cstdint>

constexpr int PRX_TA_LEN = 9;

struct prx_co {
    int (*set_reg)(uint8_t setting, uint16_t value);
    int (*start)();
    int (*stop)();
    int (*read_id)(uint16_t* p_id);
    int (*adc_val)(uint16_t* p_count);
    int (*digital_val)(uint16_t* p_count);  // 1 object detected, 0 not or failed
    int (*average)(uint8_t s1, uint16_t s2, uint16_t* p_avg);
    int (*calib)(uint8_t s1, uint16_t s2, uint16_t* p_word);
    int (*ta_r)(uint8_t* p_buf);
    int (*ta_w)(uint8_t* p_buf);
};

void prx_init();  // layers phase
void prx_cmd_co_attach(const prx_co* p_co);

int prx_set_reg(uint32_t setting, uint32_t value);
int prx_start();
int prx_stop();
int prx_read_id(uint16_t* p_id);
int prx_adc(uint16_t* p_count);
int prx_digital(uint16_t* p_count);
int prx_average(uint32_t s1, uint32_t s2, uint16_t* p_avg);
int prx_calib(uint32_t s1, uint32_t s2, uint16_t* p_word);
int prx_ta_r(uint8_t* p_buf);
int prx_ta_w(uint8_t* p_buf);
