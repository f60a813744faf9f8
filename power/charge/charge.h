// Charger layer: forwards to the attached driver's eight-slot table. Every
// operation returns 1 for success and 0 for failure; an empty slot gives 0.
#pragma once

#include <cstdint>

// Modes of charge_set_mode.
enum : uint32_t {
    CHARGE_MODE_STOP = 0,
    CHARGE_MODE_START_DCP = 1,   // USB charge-path control 0x00
    CHARGE_MODE_START_SIMPLE = 2, // USB charge-path control 0x80
    CHARGE_MODE_CHECK = 3,
    CHARGE_MODE_OTG_CHECK = 4,
    CHARGE_MODE_OTG_CHECK2 = 5,
    CHARGE_MODE_OTG_ON = 6,
    CHARGE_MODE_OTG_OFF = 7,
};
// Selectors of charge_get_mode.
enum : uint32_t {
    CHARGE_GET_USB_STATUS = 8,  // raw status byte of the USB charge path
    CHARGE_GET_TYPE = 9,        // 0 none, 1 USB host port, 2 wall charger, 3 simple charger
    CHARGE_GET_HAS_ILIM = 11,
    CHARGE_GET_BAT_CNT = 12,
    CHARGE_GET_IN_CNT = 13,
};
enum : uint32_t { CHARGE_TYPE_NONE = 0, CHARGE_TYPE_USB = 1, CHARGE_TYPE_WALL = 2, CHARGE_TYPE_SIMPLE = 3 };

struct charge_co {
    int (*set_mode)(uint32_t mode);
    int (*get_mode)(uint32_t selector, uint32_t* p_value);
    int (*set_current)(uint32_t battery_ma, uint32_t input_ma);
    int (*get_range)(char* p_buf, uint32_t selector);
    int (*dump)();
    int (*get_wireless_state)(uint32_t* p_present);
    int (*set_wireless_current)(uint32_t battery_ma, uint32_t input_ma);
    int (*set_wireless_state)(uint32_t on);
};

void charge_init();  // layers phase
void charge_co_attach(const charge_co* p_co);

int charge_set_mode(uint32_t mode);
int charge_get_mode(uint32_t selector, uint32_t* p_value);
int charge_set_current(uint32_t battery_ma, uint32_t input_ma);
// p_buf: at least 300 bytes for selector 0, 130 for selector 1.
int charge_get_range(char* p_buf, uint32_t selector);
int charge_dump();
int charge_get_wireless_state(uint32_t* p_present);
int charge_set_wireless_current(uint32_t battery_ma, uint32_t input_ma);
int charge_set_wireless_state(uint32_t on);
