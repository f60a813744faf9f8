/*
 * Passes each light-sensor call to the attached driver table. Slots are called without a check, so
 * a driver must fill all five, and it must attach after als_init, which clears the pointer.
 */
#include "als/als.h"

#include "core/core_assert.h"

namespace {

const als_co* als_co_p = nullptr;

const als_co* co()
{
    FYX_ASSERT(als_co_p != nullptr);
    return als_co_p;
}

// Keeps the low byte: 0x10F becomes 0x0F.
uint8_t low8(uint32_t v) { return static_cast<uint8_t>(v & 0xff); }

} // namespace

void als_init() { als_co_p = nullptr; }
void als_co_attach(const als_co* p_co) { als_co_p = p_co; }

int als_start() { return co()->start(); }
int als_stop() { return co()->stop(); }
uint16_t als_get(uint32_t ms) { return co()->get(ms); }
int als_get_resistor(uint32_t reg, uint32_t* p_value) { return co()->get_resistor(low8(reg), p_value); }
int als_set_resistor(uint32_t reg, uint32_t gain, uint32_t spare)
{
    return co()->set_resistor(low8(reg), low8(gain), low8(spare));
}
