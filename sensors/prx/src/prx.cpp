/*
 * Passes each proximity call to the matching slot of the attached table. The order is prx_init,
 * then a driver's attach, then the operations, since every forwarder fetches the table through
 * co(), which asserts when there is none.
 */
#include "prx/prx.h"

#include "core/core_assert.h"

namespace {

const prx_co* prx_cmd_co = nullptr;

const prx_co* co()
{
    FYX_ASSERT(prx_cmd_co != nullptr);
    return prx_cmd_co;
}

// The cut drops high bits and does not clamp: setting 0x100 reaches the driver as 0.
uint8_t b8(uint32_t v) { return static_cast<uint8_t>(v & 0xff); }
uint16_t b16(uint32_t v) { return static_cast<uint16_t>(v & 0xffff); }

} // namespace

void prx_init() { prx_cmd_co = nullptr; }

void prx_cmd_co_attach(const prx_co* p_co)
{
    FYX_ASSERT(p_co != nullptr);
    // The table is not copied, so it must outlive its use; a later attach replaces it.
    prx_cmd_co = p_co;
}

int prx_set_reg(uint32_t setting, uint32_t value)
{
    auto f = co()->set_reg;
    return f ? f(b8(setting), b16(value)) : 0;
}
int prx_start() { return co()->start ? co()->start() : 0; }
int prx_stop() { return co()->stop ? co()->stop() : 0; }
int prx_read_id(uint16_t* p_id) { return co()->read_id ? co()->read_id(p_id) : 0; }
int prx_adc(uint16_t* p_count) { return co()->adc_val ? co()->adc_val(p_count) : 0; }
int prx_digital(uint16_t* p_count) { return co()->digital_val ? co()->digital_val(p_count) : 0; }
int prx_average(uint32_t s1, uint32_t s2, uint16_t* p_avg)
{
    return co()->average ? co()->average(b8(s1), b16(s2), p_avg) : 0;
}
int prx_calib(uint32_t s1, uint32_t s2, uint16_t* p_word)
{
    return co()->calib ? co()->calib(b8(s1), b16(s2), p_word) : 0;
}
int prx_ta_r(uint8_t* p_buf) { return co()->ta_r ? co()->ta_r(p_buf) : 0; }
int prx_ta_w(uint8_t* p_buf) { return co()->ta_w ? co()->ta_w(p_buf) : 0; }
