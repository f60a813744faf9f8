// Accelerometer layer: one attached operations table; each operation goes
// to the driver's slot, and an empty slot gives the fixed result noted.
// No lock of its own: the driver serialises its operations.
#pragma once

#include <cstdint>

struct aclmr_co {
    uint32_t (*store_offset)();                           // check mask; empty: 0
    int (*offset_calibration)(float x, float y, float z); // 1 stored; empty: 0
    void (*start)();
    void (*stop)();
    uint32_t (*chip_id)();                                // 0 not started
    int (*get)(float* p_xyz);                             // 1 read, 0 not started
    // count samples at bandwidth code; text holds count * 25 + 1 bytes.
    int (*get_samples)(uint32_t count, uint32_t mode, uint32_t code, char* p_text);
    int (*get_offset)(float* p_xyz);
    uint32_t (*get_rom_state)();                          // empty: 255
    int (*selftest)(float* p_xyz);
    uint32_t (*get_temp)();
    uint32_t (*nvm_backup)();                             // 1 saved
};

constexpr uint32_t ACLMR_ROM_NONE = 255;
// The longest text one sample of a capture adds.
constexpr uint32_t ACLMR_SAMPLE_TEXT = 25;

void aclmr_init();  // generic layers phase
void aclmr_co_attach(const aclmr_co* p_co);

uint32_t aclmr_store_offset();
int aclmr_offset_calibration(float x, float y, float z);
void aclmr_start();
void aclmr_stop();
uint32_t aclmr_chip_id();
int aclmr_get(float* p_xyz);
int aclmr_get_samples(uint32_t count, uint32_t mode, uint32_t code, char* p_text);
int aclmr_get_offset(float* p_xyz);
uint32_t aclmr_get_rom_state();
int aclmr_selftest(float* p_xyz);
uint32_t aclmr_get_temp();
uint32_t aclmr_nvm_backup();  // low 16 bits of the driver's result
