/*
 * Decodes up to three `lsen` values and runs one light-sensor sequence for them. Act 0 stops the
 * sensor, act 1 starts it, sets a gain and reads, and act 3 reads with an optional new gain; other
 * acts end in DCP_SYNTAX. The sensor calls report success as 1, which is translated here into DCP
 * codes.
 */
#include "f_als/f_als.h"

#include <cstdint>

#include "als/als.h"
#include "core/core_assert.h"

namespace {

const dcp_cmd_row f_als_cmd_tab[] = {
    {"lsen", "(0-3)[,(0x0-0x1388),(0x00-0xff)]", "%v,%v,%v", "test(act,[<time(msec)>/<gain>])", do_als_lsen,
     DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_als_cmd_lnk;

constexpr const char* NAME = "lsen";
constexpr uint16_t TIME_MAX = 5000;
constexpr uint32_t GAIN_MAX = 5;
constexpr uint32_t GAIN_REG = 15;

int count_answer(int id, uint16_t count)
{
    // Upper-case hex without padding: a count of 300 goes out as 0x12C.
    dcp_printf(id, NAME, "0x%X", count);
    return DCP_OK;
}

// Start, then the gain (a selector of 1-5; 0 keeps the gain), then read.
int start_and_read(int id, uint16_t time, uint8_t gain)
{
    // Checked before the start, so a refused gain leaves the sensor untouched.
    if (gain > GAIN_MAX) return DCP_SYNTAX;
    int r = als_start();
    if (r == 1 && gain != 0) r = als_set_resistor(GAIN_REG, gain, 0);
    if (r != 1) {
        dcp_printf(id, NAME, "start errno %d ", r);
        return DCP_ERROR;
    }
    return count_answer(id, als_get(time));
}

} // namespace

void f_als_init() { dcp_cmd_add(f_als_cmd_tab, &f_als_cmd_lnk); }

int do_als_lsen(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    // With no values or too many, all three stay 0 and no act below accepts the command.
    bool given = count >= 1 && count <= 3;
    uint16_t act = given ? static_cast<uint16_t>(dcp_uint(count, p_val, 0)) : 0;
    uint16_t time = given ? static_cast<uint16_t>(dcp_uint(count, p_val, 1)) : 0;
    uint8_t gain = given ? static_cast<uint8_t>(dcp_uint(count, p_val, 2)) : 0;
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Tests the lightsensor"});
    if (action == DCP_QUERY) {
        if (count == 1)
            dcp_printf(id, NAME, "%d ", act);
        else if (count == 2)
            dcp_printf(id, NAME, "%d %d", act, time);
        else
            dcp_empty(id, NAME, DCP_BLANK);
        return DCP_OK;
    }
    if (act == 0 && count == 1) {
        int r = als_stop();
        if (r == 1) return dcp_answer(id, NAME, DCP_OK, DCP_BLANK);
        dcp_printf(id, NAME, "errno %d ", r);
        return DCP_ERROR;
    }
    if (act == 1 && (count == 2 || count == 3) && time <= TIME_MAX)
        return start_and_read(id, time, gain);
    if (act == 3 && given) {
        // For act 3 the second value is the gain, not a time, so it is held to 5 before the sensor
        // is touched.
        if (count == 2 && time > GAIN_MAX) return DCP_SYNTAX;
        als_start();  // a started sensor stays as it is
        if (count == 2) als_set_resistor(GAIN_REG, time, 0);
        return count_answer(id, als_get(0));
    }
    return DCP_SYNTAX;
}
