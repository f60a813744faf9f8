// SIM card: detection and the modem's connection test, through the attached
// platform table. Results: 0 ran, 1 failed, 2 not supported.
#pragma once

#include <cstdint>

enum sim_result : int { SIM_OK = 0, SIM_FAIL = 1, SIM_UNSUPPORTED = 2 };

struct sim_co {
    int (*detect)(uint8_t* p_out);
    // Mode: the test number in the low four bits, the card slot (1, 2) in the high ones.
    int (*ct)(uint8_t mode, uint8_t* p_out);
};

void sim_init();  // layers phase: no table
void sim_co_attach(const sim_co* p_co);
// No table is a broken contract; an empty slot gives SIM_UNSUPPORTED.
int sim_detect(uint8_t* p_out);
int sim_ct(uint32_t mode, uint8_t* p_out);  // the mode's low byte counts
