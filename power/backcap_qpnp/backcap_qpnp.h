// PM8941 backup-capacitor charger: bits 0-1 of 0x2845 on SPMI bus 0.
#pragma once

#include <cstdint>

void backcap_qpnp_init();  // driver phase
// 0 off, 1 on; other modes fail without access. 1 success, 0 failure.
int backcap_qpnp_set_mode(uint32_t mode);
