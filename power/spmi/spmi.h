// PMIC register access over SPMI: a layer that forwards to the attached
// back end. Results: 1 success, 0 failure.
#pragma once

#include <cstdint>

struct spmi_co {
    int (*read)(uint8_t bus, uint32_t addr, uint8_t* p_buf, uint32_t count);
    int (*write)(uint8_t bus, uint32_t addr, const uint8_t* p_buf, uint32_t count);
    int (*masked_write)(uint8_t bus, uint8_t mask, uint32_t addr, uint8_t value, uint32_t count);
};

void spmi_init();  // layers phase: no back end
void spmi_co_attach(const spmi_co* p_co);

// addr: 20 bits (slave id, peripheral, register).
int spmi_read(uint32_t bus, uint32_t addr, uint8_t* p_buf, uint32_t count);
int spmi_write(uint32_t bus, uint32_t addr, const uint8_t* p_buf, uint32_t count);
// Read-modify-write of one register: (old & ~mask) | (value & mask).
int spmi_masked_write(uint32_t bus, uint32_t mask, uint32_t addr, uint32_t value, uint32_t count);
