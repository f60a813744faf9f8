/*
 * Keeps one pointer to the attached driver's table and sends each charging operation through it,
 * passing arguments and result on unchanged. charge_init clears that pointer, so charge_co_attach
 * has to come after it; an operation called with no table attached fails the assertion in co()
 * instead of returning 0.
 */
#include "charge/charge.h"

#include "core/core_assert.h"

namespace {

const charge_co* charge_co_p = nullptr;

const charge_co* co()
{
    FYX_ASSERT(charge_co_p != nullptr);
    return charge_co_p;
}

} // namespace

void charge_init() { charge_co_p = nullptr; }

void charge_co_attach(const charge_co* p_co)
{
    FYX_ASSERT(p_co != nullptr);
    // The table is not copied, so it must stay alive as long as charging calls are made.
    charge_co_p = p_co;
}

int charge_set_mode(uint32_t mode)
{
    auto f = co()->set_mode;
    return f ? f(mode) : 0;
}

int charge_get_mode(uint32_t selector, uint32_t* p_value)
{
    auto f = co()->get_mode;
    return f ? f(selector, p_value) : 0;
}

int charge_set_current(uint32_t battery_ma, uint32_t input_ma)
{
    auto f = co()->set_current;
    return f ? f(battery_ma, input_ma) : 0;
}

int charge_get_range(char* p_buf, uint32_t selector)
{
    auto f = co()->get_range;
    return f ? f(p_buf, selector) : 0;
}

int charge_dump()
{
    auto f = co()->dump;
    return f ? f() : 0;
}

int charge_get_wireless_state(uint32_t* p_present)
{
    auto f = co()->get_wireless_state;
    return f ? f(p_present) : 0;
}

int charge_set_wireless_current(uint32_t battery_ma, uint32_t input_ma)
{
    auto f = co()->set_wireless_current;
    return f ? f(battery_ma, input_ma) : 0;
}

int charge_set_wireless_state(uint32_t on)
{
    auto f = co()->set_wireless_state;
    return f ? f(on) : 0;
}
