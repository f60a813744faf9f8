// Backup-capacitor layer: switches the coin-cell capacitor's charger.
// Results: 1 success, 0 failure.
#pragma once

#include <cstdint>

struct backcap_co_t {
    int (*set_mode)(uint32_t mode);  // 0 off, 1 on
};

void backcap_init();  // layers phase
void backcap_co_attach(const backcap_co_t* p_co);  // not null
int backcap_set_mode(uint32_t mode);             // needs an attached table
