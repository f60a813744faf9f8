// Modem control: boot wait, reset, switch, fuse data and id, through the
// attached platform table. Every slot returns non-zero for success.
#pragma once

#include <cstdint>

struct modem_co {
    int (*boot)(uint32_t mode);
    int (*reset)(uint32_t value);
    int (*switch_get)(uint32_t* p_value);  // 1 is success
    int (*switch_set)(uint32_t value);     // 1 is success
    int (*fuse)(uint8_t* p_data, uint32_t count);
    int (*id)(uint32_t* p_id);
};

void modem_init();  // layers phase
void modem_co_attach(const modem_co* p_co);
int modem_boot(uint32_t mode);  // no table is a broken contract
// An empty slot, or no table, gives 0.
int modem_reset(uint32_t value);
int modem_switch_get(uint32_t* p_value);
int modem_switch_set(uint32_t value);
int modem_fuse(uint8_t* p_data, uint32_t count);
int modem_id(uint32_t* p_id);
