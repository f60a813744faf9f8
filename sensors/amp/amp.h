// Speaker amplifier layer: the supply and each amplifier's id and status
// registers, forwarded to the attached driver.
//
// Threads: command threads; the driver opens its bus handle per operation.
#pragma once

#include <cstdint>

struct amp_co_t {
    int (*start)();
    int (*stop)();
    int (*id)(uint8_t side, uint8_t* id);
    int (*status)(uint8_t side, uint8_t* buf, uint32_t len);
};

void amp_init();  // layer phase
void amp_co_attach(const amp_co_t* co);

// 0 done, -1 failed (also for an empty slot).
int amp_start();
int amp_stop();
int amp_id(uint8_t side, uint8_t* id);
int amp_status(uint8_t side, uint8_t* buf, uint32_t len);
