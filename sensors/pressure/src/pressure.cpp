/*
 * Passes each barometer call to its slot in the attached table and returns the driver's answer
 * unchanged. pressure_init clears the pointer, so it must run before the driver attaches its
 * table.
 */
#include "pressure/pressure.h"

#include "core/core_assert.h"

namespace {

const pressure_co* pressure_cmd_co = nullptr;

const pressure_co* co()
{
    FYX_ASSERT(pressure_cmd_co != nullptr);
    return pressure_cmd_co;
}

} // namespace

void pressure_init() { pressure_cmd_co = nullptr; }

void pressure_cmd_co_attach(const pressure_co* p_co)
{
    // With null refused here, only pressure_init can empty the pointer again.
    FYX_ASSERT(p_co != nullptr);
    pressure_cmd_co = p_co;
}

int pressure_power(int on) { return co()->power(on); }
int pressure_get(int32_t* p_pa, int32_t* p_centi_c) { return co()->get(p_pa, p_centi_c); }
int pressure_get_id(uint32_t* p_id) { return co()->get_id(p_id); }
int pressure_register_dump(char* p_buf, size_t size) { return co()->register_dump(p_buf, size); }
int pressure_read_raw(char* p_buf, size_t size)
{
    const pressure_co* p = co();
    FYX_ASSERT(size >= PRESSURE_RAW_MIN);
    return p->read_raw(p_buf, size);
}
int pressure_internal_test(int32_t* p_pa, int32_t* p_centi_c) { return co()->internal_test(p_pa, p_centi_c); }
