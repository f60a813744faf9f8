// This product's modem driver: waits for the DIAG driver to report the
// modem up, then pings its factory-test interpreter. Reset, switch, fuse
// and id are not done here.
#pragma once

#include <cstdint>

constexpr uint32_t MODEM_BOOT_BUDGET_US = 40000000;
constexpr uint32_t MODEM_BOOT_POLL_US = 50000;
constexpr uint32_t MODEM_PING_TIMEOUT_MS = 1000;
constexpr uint32_t MODEM_PING_RSP = 80;
extern const uint8_t modem_ping_req[6];  // 4b 0b 00 80 00 00

void modem_tarvesk_init();  // drivers phase
// 1 when the modem came up within the budget, whether or not a ping was
// answered; mode 1 does not ping. Restores the channel's default time-out.
int modem_tarvesk_boot(uint32_t mode);
int modem_tarvesk_reset(uint32_t value);
int modem_tarvesk_switch_get(uint32_t* p_value);
int modem_tarvesk_switch_set(uint32_t value);
