// The PM8941 charger driver of the charger layer: PMIC registers on SPMI
// bus 0, the wireless-charging pins and the USB controller's chg_type file.
#pragma once

#include <cstdint>

void charge_qpnp_init();  // drivers phase

int charge_qpnp_set_mode(uint32_t mode);
int charge_qpnp_get_mode(uint32_t selector, uint32_t* p_value);
int charge_qpnp_set_current(uint32_t battery_ma, uint32_t input_ma);
int charge_qpnp_get_range(char* p_buf, uint32_t selector);
int charge_qpnp_dump();
int charge_qpnp_get_wireless_state(uint32_t* p_present);
int charge_qpnp_set_wireless_current(uint32_t battery_ma, uint32_t input_ma);
int charge_qpnp_set_wireless_state(uint32_t on);

constexpr int USB_CURRENT_CNT = 26;
extern const uint16_t usb_current_tbl[USB_CURRENT_CNT];
constexpr int CHARGE_DEBUG_REG_CNT = 35;
extern const uint32_t charge_debug_regs[CHARGE_DEBUG_REG_CNT];
