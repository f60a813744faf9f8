/*
 * Drives the compass through a single command: the first value picks the action, and the result
 * goes back either as a formatted reply or as a bare status. No state is kept between calls, and
 * nothing here starts the sensor before a read.
 */
#include "f_compass/f_compass.h"

#include <cstdint>

#include "compass/compass.h"
#include "core/core_assert.h"

namespace {

// The range text is the one the station's tables know; it names neither
// action 4's error nor action 9.
const dcp_cmd_row f_compass_cmd_tab[] = {
    {"ecmt", "(0-6)", "%v", "test(act)", do_compass_ecmt, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_compass_cmd_lnk;

constexpr const char* NAME = "ecmt";

int xyz(int id, const int16_t* v)
{
    dcp_printf(id, NAME, "%d,%d,%d", v[0], v[1], v[2]);
    return DCP_OK;
}

} // namespace

void f_compass_init() { dcp_cmd_add(f_compass_cmd_tab, &f_compass_cmd_lnk); }

int do_compass_ecmt(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Tests the compass"});
    // Any count other than one gives action 0, so a call with no value, or with two, stops the
    // compass. The cast keeps the low 16 bits: 65537 becomes action 1.
    uint16_t act = count == 1 ? static_cast<uint16_t>(dcp_uint(count, p_val, 0)) : 0;
    int16_t v[3] = {0, 0, 0};
    uint8_t byte = 0;
    switch (act) {
    case 0:
        compass_stop();
        return dcp_answer(id, NAME, DCP_OK);
    case 1:
        compass_start();
        return dcp_answer(id, NAME, DCP_OK);
    case 2:
        return compass_get(v) ? xyz(id, v) : DCP_ERROR;
    case 3:
        if (!compass_chip_id(&byte)) return DCP_ERROR;
        dcp_printf(id, NAME, "0x%02x", byte);
        return DCP_OK;
    case 5:
        // v starts as zeros, so a self-test that writes nothing is reported as 0,0,0.
        compass_selftest(v);  // the values tell the station
        return xyz(id, v);
    case 6:
        dcp_printf(id, NAME, "%.1f", compass_get_temp());
        return DCP_OK;
    case 9:
        if (!compass_check_resetpin(&byte)) return dcp_answer(id, NAME, DCP_ERROR);
        dcp_printf(id, NAME, "0x%02x", byte);
        return DCP_OK;
    default:
        return DCP_ERROR;
    }
}
