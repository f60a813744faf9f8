// The ambient-light layer: one attached driver table of five slots. Every
// operation asserts that a table is attached. Threads: the layer keeps
// only the pointer, set at start-up; the driver serialises itself.
#pragma once

#include <cstdint>

struct als_co {
    int (*start)();                 // 1 started, 0 failed
    int (*stop)();                  // 1
    uint16_t (*get)(uint32_t ms);   // the light count; 0 not started or unread
    int (*get_resistor)(uint8_t reg, uint32_t* p_value);
    int (*set_resistor)(uint8_t reg, uint8_t gain, uint8_t spare);  // 1 done, 0 refused
};

void als_init();  // layers phase
void als_co_attach(const als_co* p_co);

int als_start();
int als_stop();
uint16_t als_get(uint32_t ms);
int als_get_resistor(uint32_t reg, uint32_t* p_value);
int als_set_resistor(uint32_t reg, uint32_t gain, uint32_t spare);
