/*
 * Forwards each accelerometer operation to the attached driver table and supplies a fixed result
 * when the slot is empty. The table is kept by pointer, not copied, so it must outlive its use.
 * Since aclmr_init clears the pointer, a driver attaches after it; an operation before that fails
 * the assertion.
 */
#include "aclmr/aclmr.h"

#include "core/core_assert.h"

namespace {
const aclmr_co* p_aclmr_co = nullptr;

const aclmr_co& co()
{
    FYX_ASSERT(p_aclmr_co != nullptr);
    return *p_aclmr_co;
}
}  // namespace

void aclmr_init() { p_aclmr_co = nullptr; }

void aclmr_co_attach(const aclmr_co* p_co)
{
    FYX_ASSERT(p_co != nullptr);
    p_aclmr_co = p_co;
}

uint32_t aclmr_store_offset() { return co().store_offset ? co().store_offset() : 0; }
int aclmr_offset_calibration(float x, float y, float z)
{
    return co().offset_calibration ? co().offset_calibration(x, y, z) : 0;
}
void aclmr_start()
{
    if (co().start) co().start();
}
void aclmr_stop()
{
    if (co().stop) co().stop();
}
uint32_t aclmr_chip_id() { return co().chip_id ? co().chip_id() : 0; }
int aclmr_get(float* p_xyz) { return co().get ? co().get(p_xyz) : 0; }
int aclmr_get_samples(uint32_t count, uint32_t mode, uint32_t code, char* p_text)
{
    return co().get_samples ? co().get_samples(count, mode, code, p_text) : 0;
}
int aclmr_get_offset(float* p_xyz) { return co().get_offset ? co().get_offset(p_xyz) : 0; }
uint32_t aclmr_get_rom_state() { return co().get_rom_state ? co().get_rom_state() : ACLMR_ROM_NONE; }
int aclmr_selftest(float* p_xyz) { return co().selftest ? co().selftest(p_xyz) : 0; }
uint32_t aclmr_get_temp() { return co().get_temp ? co().get_temp() : 0; }
// Only a filled slot's result is masked: 0x10001 comes back as 1.
uint32_t aclmr_nvm_backup() { return co().nvm_backup ? co().nvm_backup() & 0xFFFF : 0; }
