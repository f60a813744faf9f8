/*
 * Forwards each operation to its slot in the attached table: co() first checks that a table is
 * there, then the slot is tested for null before the call.
 */
#include "compass/compass.h"

#include "core/core_assert.h"

namespace {

const compass_co* compass_co_p = nullptr;

const compass_co* co()
{
    FYX_ASSERT(compass_co_p != nullptr);
    return compass_co_p;
}

} // namespace

// Detaches the table, so an operation before the next attach trips the assert in co().
void compass_init() { compass_co_p = nullptr; }
void compass_co_attach(const compass_co* p_co) { compass_co_p = p_co; }

void compass_start()
{
    if (co()->start) co()->start();
}
void compass_stop()
{
    if (co()->stop) co()->stop();
}
int compass_get(int16_t* p_xyz) { return co()->get ? co()->get(p_xyz) : 0; }
int compass_chip_id(uint8_t* p_id) { return co()->chip_id ? co()->chip_id(p_id) : 0; }
int compass_selftest(int16_t* p_xyz) { return co()->selftest ? co()->selftest(p_xyz) : 0; }
double compass_get_temp() { return co()->get_temp ? co()->get_temp() : 0.0; }
int compass_check_resetpin(uint8_t* p_state) { return co()->check_resetpin ? co()->check_resetpin(p_state) : 0; }
