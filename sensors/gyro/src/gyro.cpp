/*
 * Forwards each gyroscope call through the attached table to one driver function. A table must be
 * attached before the first forwarded call, since co() asserts the pointer. gyro_init clears that
 * pointer, so it has to run before the driver attaches. The table is held by address and must stay
 * alive while calls are made.
 */
#include "gyro/gyro.h"

#include "core/core_assert.h"

namespace {
const gyro_co* p_gyro_co = nullptr;

const gyro_co& co()
{
    FYX_ASSERT(p_gyro_co != nullptr);
    return *p_gyro_co;
}
}  // namespace

void gyro_init() { p_gyro_co = nullptr; }
void gyro_co_attach(const gyro_co* p_co) { p_gyro_co = p_co; }

int gyro_store_offset(uint32_t a, uint32_t b, uint32_t c) { return co().store_offset ? co().store_offset(a, b, c) : 0; }
int gyro_offset_calibration(float x, float y, float z)
{
    return co().offset_calibration ? co().offset_calibration(x, y, z) : 0;
}
void gyro_start()
{
    if (co().start) co().start();
}
void gyro_stop()
{
    if (co().stop) co().stop();
}
uint32_t gyro_chip_id() { return co().chip_id ? co().chip_id() : 0; }
int gyro_get(double* p_xyz) { return co().get ? co().get(p_xyz) : 0; }
int gyro_get_offset(float* p_xyz) { return co().get_offset ? co().get_offset(p_xyz) : 0; }
// With an empty slot the record stays as the caller left it, so its code means nothing unless it
// was preset.
int gyro_self_test(gyro_selftest_rec* p_rec) { return co().self_test ? co().self_test(p_rec) : 0; }
float gyro_get_temp() { return co().get_temp ? co().get_temp() : 0; }
int gyro_calc_rms(uint32_t a, uint32_t b, uint32_t c) { return co().calc_rms ? co().calc_rms(a, b, c) : 0; }
int gyro_rw_temp_ta(float* p_temp) { return co().rw_temp_ta ? co().rw_temp_ta(p_temp) : 0; }
int gyro_init_ta() { return co().init_ta ? co().init_ta() : 0; }
int gyro_get_calibrated(double* p_xyz) { return co().get_calibrated ? co().get_calibrated(p_xyz) : 0; }
int gyro_backup(uint32_t* p_flag) { return co().backup ? co().backup(p_flag) : 0; }
int gyro_acm_start(uint32_t interval_ms)
{
    // There is no fallback for an empty slot here or in the calls below: the next line calls
    // straight through the pointer.
    FYX_ASSERT(co().acm_start != nullptr);
    return co().acm_start(interval_ms);
}
int gyro_acm_stop(double* p_angles)
{
    FYX_ASSERT(co().acm_stop != nullptr);
    return co().acm_stop(p_angles);
}
int gyro_set_range(uint32_t code)
{
    FYX_ASSERT(co().set_range != nullptr);
    return co().set_range(code);
}
int gyro_set_bandwidth(uint32_t code)
{
    FYX_ASSERT(co().set_bandwidth != nullptr);
    return co().set_bandwidth(code);
}
