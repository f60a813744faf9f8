/*
 * Forwards each GPS call to the matching slot of the one attached driver table and passes
 * arguments and result through unchanged. gps_init drops the table, so gps_attach has to follow it
 * and precede the first operation. Only the pointer is kept, so the table must outlive its use.
 */
#include "gps/gps.h"

#include "core/core_assert.h"

namespace {

const gps_co* gps_co_p = nullptr;

const gps_co* co()
{
    FYX_ASSERT(gps_co_p != nullptr);
    return gps_co_p;
}

// The same value as a driver's own failure, so a caller can't tell an empty slot from a failed
// operation.
constexpr int GPS_FAIL = 1;

} // namespace

void gps_init() { gps_co_p = nullptr; }

void gps_attach(const gps_co* p_co)
{
    FYX_ASSERT(p_co != nullptr);
    gps_co_p = p_co;
}

int gps_start()
{
    auto fn = co()->start;
    return fn ? fn() : GPS_FAIL;
}

int gps_stop()
{
    auto fn = co()->stop;
    return fn ? fn() : GPS_FAIL;
}

int gps_send_cmd(const uint8_t* p_cmd, uint32_t len)
{
    auto fn = co()->send_cmd;
    return fn ? fn(p_cmd, len) : GPS_FAIL;
}

int gps_get_snr(uint32_t* p_cno)
{
    auto fn = co()->get_snr;
    return fn ? fn(p_cno) : GPS_FAIL;
}

int gps_get_snr_v2(uint16_t samples, uint8_t iterations, uint32_t* p_cno, uint32_t* p_index)
{
    auto fn = co()->get_snr_v2;
    return fn ? fn(samples, iterations, p_cno, p_index) : GPS_FAIL;
}

int gps_trigger_snr(uint16_t samples, uint8_t iterations)
{
    auto fn = co()->trigger_snr;
    return fn ? fn(samples, iterations) : GPS_FAIL;
}

int gps_get_rtc(uint32_t* p_rtc)
{
    auto fn = co()->get_rtc;
    return fn ? fn(p_rtc) : GPS_FAIL;
}

int gps_selftest()
{
    auto fn = co()->selftest;
    return fn ? fn() : GPS_FAIL;
}
