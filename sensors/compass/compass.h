// The magnetometer layer: one attached driver table of seven slots; an
// empty slot gives its fixed "not supported" result (nothing, 0 or 0.0).
// Every operation asserts that a table is attached. Threads: the layer
// keeps only the pointer, set at start-up; the driver serialises itself.
#pragma once

#include <cstdint>

struct compass_co {
    void (*start)();
    void (*stop)();
    int (*get)(int16_t* p_xyz);        // 1 measured, 0 failed or not started
    int (*chip_id)(uint8_t* p_id);     // 1 read, 0 failed or not started
    int (*selftest)(int16_t* p_xyz);   // 1 within the limits, 0 not
    double (*get_temp)();
    int (*check_resetpin)(uint8_t* p_state);  // 1 read, 0 failed
};

void compass_init();  // layers phase
void compass_co_attach(const compass_co* p_co);

void compass_start();
void compass_stop();
int compass_get(int16_t* p_xyz);
int compass_chip_id(uint8_t* p_id);
int compass_selftest(int16_t* p_xyz);
double compass_get_temp();
int compass_check_resetpin(uint8_t* p_state);
