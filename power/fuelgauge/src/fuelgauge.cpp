/*
 * Forwards each fuel-gauge call through one table of function pointers. fuelgauge_init() empties
 * the table, so it has to run before the providers attach. Where two providers fill the same slot,
 * the later one wins. A provider's code is passed on unchanged.
 */
#include "fuelgauge/fuelgauge.h"

namespace {
fg_co_t fg_co;

// Both arguments share the type F, so a line pairing slots of different signatures does not
// compile.
template <typename F>
void take(F& slot, F from)
{
    if (from)
        slot = from;
}
} // namespace

void fuelgauge_init() { fg_co = {}; }

// p_co must not be null. A slot added to fg_co_t needs its own line here, or providers' functions
// for it never reach the table.
void fuelgauge_cmd_co_attach(const fg_co_t* p_co)
{
    take(fg_co.read_voltage, p_co->read_voltage);
    take(fg_co.read_current, p_co->read_current);
    take(fg_co.flash_cal_data, p_co->flash_cal_data);
    take(fg_co.flash_firmware, p_co->flash_firmware);
    take(fg_co.write_custom, p_co->write_custom);
    take(fg_co.read_custom, p_co->read_custom);
    take(fg_co.init_bcap, p_co->init_bcap);
    take(fg_co.read_bcap, p_co->read_bcap);
    take(fg_co.cal, p_co->cal);
}

int fuelgauge_read_voltage(int32_t* p_mv) { return fg_co.read_voltage ? fg_co.read_voltage(p_mv) : FG_NOT_SUPPORTED; }
int fuelgauge_read_current(int32_t* p_ma) { return fg_co.read_current ? fg_co.read_current(p_ma) : FG_NOT_SUPPORTED; }
int fuelgauge_flash_cal_data(uintptr_t a) { return fg_co.flash_cal_data ? fg_co.flash_cal_data(a) : FG_NOT_SUPPORTED; }
int fuelgauge_flash_firmware(uintptr_t a) { return fg_co.flash_firmware ? fg_co.flash_firmware(a) : FG_NOT_SUPPORTED; }
int fuelgauge_write_custom(uint32_t reg, uint32_t data)
{
    return fg_co.write_custom ? fg_co.write_custom(reg, data) : FG_NOT_SUPPORTED;
}
int fuelgauge_read_custom(uint32_t reg, uint32_t* p_value)
{
    return fg_co.read_custom ? fg_co.read_custom(reg, p_value) : FG_NOT_SUPPORTED;
}
int fuelgauge_init_bcap() { return fg_co.init_bcap ? fg_co.init_bcap() : FG_NOT_SUPPORTED; }
int fuelgauge_read_bcap(uint32_t* p_value) { return fg_co.read_bcap ? fg_co.read_bcap(p_value) : FG_NOT_SUPPORTED; }
int fuelgauge_cal() { return fg_co.cal ? fg_co.cal() : FG_NOT_SUPPORTED; }
