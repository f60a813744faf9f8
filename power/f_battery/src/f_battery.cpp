/*
 * Registers the batc command, whose first value picks one of five battery readings or a
 * configuration call. Readings go through the battery layer and are printed as decimal numbers; a
 * failed one is answered with DCP_ERROR, an unknown function with DCP_SYNTAX.
 */
#include "f_battery/f_battery.h"

#include "battery/battery.h"

namespace {

const dcp_cmd_row f_battery_cmd_tab[] = {
    {"batc", "(1-6)", "%v,%v,%v,%v", "batc(function)", do_batc, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_battery_cmd_lnk;

constexpr const char* NAME = "batc";

const char* const help_lines[] = {
    "Battery control",
    "BATC=1              - Read battery voltage (mV)",
    "BATC=2              - Read battery current (mA)",
    "BATC=3              - Read battery capacity, voltage & current (%,mV,mA)",
    "BATC=4              - Read battery type, (0=Unkown, 1 2)",
    "BATC=5              - Read battery temperature (C)",
    "BATC=6              - Set/get config (algorithm, model, ires)",
};

} // namespace

void f_battery_init() { dcp_cmd_add(f_battery_cmd_tab, &f_battery_cmd_lnk); }

int do_batc(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_HELP)
        return dcp_help(id, NAME, help_lines);
    if (count < 1 || count > 4)
        return dcp_answer(id, NAME, DCP_SYNTAX, DCP_BLANK);
    int32_t v = 0;
    switch (dcp_int(count, p_val, 0)) {
    case 1:
        if (!battery_read_voltage(&v))
            return dcp_answer(id, NAME, DCP_ERROR, DCP_BLANK);
        dcp_printf(id, NAME, "%d", v);
        return DCP_OK;
    case 2:
        if (!battery_read_current(&v))
            return dcp_answer(id, NAME, DCP_ERROR, DCP_BLANK);
        dcp_printf(id, NAME, "%d", v);
        return DCP_OK;
    case 3: {
        // The second and third values go in as the voltage and current for the read, which may
        // replace them; what it leaves there is printed after the percentage.
        int32_t mv = dcp_int(count, p_val, 1), ma = dcp_int(count, p_val, 2);
        if (!battery_read_capacity(&v, &mv, &ma))
            return dcp_answer(id, NAME, DCP_ERROR, DCP_BLANK);
        dcp_printf(id, NAME, "%d,%d,%d", v, mv, ma);
        return DCP_OK;
    }
    case 4: {
        uint32_t type = 0;
        if (!battery_read_type(&type))
            return dcp_answer(id, NAME, DCP_ERROR, DCP_BLANK);
        dcp_printf(id, NAME, "%d", static_cast<int>(type));
        return DCP_OK;
    }
    case 5: {
        int32_t mv = 0;
        if (!battery_read_temp(&v))
            return dcp_answer(id, NAME, DCP_ERROR, DCP_BLANK);
        // This result is not checked: the temperature alone decides success, and mv stays 0 unless
        // the call stores something.
        battery_read_temp_mv(&mv);
        dcp_printf(id, NAME, "%d,%d", v, mv);
        return DCP_OK;
    }
    case 6: {
        // BATC=6,1,2,3 fills the first three fields with 1, 2 and 3; the last two are set to null.
        battery_cfg_t c = {dcp_uint(count, p_val, 1), dcp_uint(count, p_val, 2), dcp_uint(count, p_val, 3), nullptr,
                           nullptr};
        battery_set_cfg(&c);
        return dcp_answer(id, NAME, DCP_OK, DCP_BLANK);
    }
    default:
        return dcp_answer(id, NAME, DCP_SYNTAX, DCP_BLANK);
    }
}
