// Fuel-gauge layer: nine operations that several providers fill slot by
// slot. Every operation returns a code.
#pragma once

#include <cstdint>

enum fg_code : int { FG_DONE = 0, FG_VALUE = 1, FG_BAD_ARG = 2, FG_FAILED = 3, FG_NOT_SUPPORTED = 4 };

struct fg_co_t {
    int (*read_voltage)(int32_t* p_mv);
    int (*read_current)(int32_t* p_ma);
    int (*flash_cal_data)(uintptr_t arg);
    int (*flash_firmware)(uintptr_t arg);
    int (*write_custom)(uint32_t reg, uint32_t data);
    int (*read_custom)(uint32_t reg, uint32_t* p_value);
    int (*init_bcap)();
    int (*read_bcap)(uint32_t* p_value);
    int (*cal)();
};

void fuelgauge_init();  // layers phase: every slot empty
// Copies the provider's non-empty slots and keeps the others.
void fuelgauge_cmd_co_attach(const fg_co_t* p_co);

// Each gives its slot's code, FG_NOT_SUPPORTED for an empty slot.
int fuelgauge_read_voltage(int32_t* p_mv);
int fuelgauge_read_current(int32_t* p_ma);
int fuelgauge_flash_cal_data(uintptr_t arg);
int fuelgauge_flash_firmware(uintptr_t arg);
int fuelgauge_write_custom(uint32_t reg, uint32_t data);
int fuelgauge_read_custom(uint32_t reg, uint32_t* p_value);
int fuelgauge_init_bcap();
int fuelgauge_read_bcap(uint32_t* p_value);
int fuelgauge_cal();
