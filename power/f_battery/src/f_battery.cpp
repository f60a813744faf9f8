#include "f_battery/f_battery.h"

#include "battery/battery.h"

namespace {

const dcp_cmd_row f_battery_cmd_tab[] = {
    {"batc", "(1-6)", "%v,%v,%v,%v", "batc(function)", do_batc, DCP_GRP_PRODUCTION},
    {"", "", "", "", nullptr, 0},
};
dcp_cmd_lnk f_battery_cmd_lnk;

constexpr const char* NAME = "batc";

int32_t arg(int count, const dcp_val* p_val, int i) { return count > i ? static_cast<int32_t>(p_val[i]) : 0; }

int refuse(int id, int result)
{
    dcp_printf(id, NAME, " ");
    return result;
}

int help(int id)
{
    static const char* const lines[] = {
        "Battery control",
        "BATC=1              - Read battery voltage (mV)",
        "BATC=2              - Read battery current (mA)",
        "BATC=3              - Read battery capacity, voltage & current (%,mV,mA)",
        "BATC=4              - Read battery type, (0=Unkown, 1 2)",
        "BATC=5              - Read battery temperature (C)",
        "BATC=6              - Set/get config (algorithm, model, ires)",
    };
    for (const char* l : lines)
        dcp_printf(id, NAME, "%s", l);
    return DCP_OK;
}

} // namespace

void f_battery_init() { dcp_cmd_add(f_battery_cmd_tab, &f_battery_cmd_lnk); }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
int do_batc(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_HELP)
        return help(id);
    if (count < 1 || count > 4)
        return refuse(id, DCP_SYNTAX);
    int32_t v = 0;
    switch (arg(count, p_val, 0)) {
    case 1:
        if (!battery_read_voltage(&v))
            return refuse(id, DCP_ERROR);
        dcp_printf(id, NAME, "%d", v);
        return DCP_OK;
    case 2:
        if (!battery_read_current(&v))
            return refuse(id, DCP_ERROR);
        dcp_printf(id, NAME, "%d", v);
        return DCP_OK;
    case 3: {
        int32_t mv = arg(count, p_val, 1), ma = arg(count, p_val, 2);
        if (!battery_read_capacity(&v, &mv, &ma))
            return refuse(id, DCP_ERROR);
        dcp_printf(id, NAME, "%d,%d,%d", v, mv, ma);
        return DCP_OK;
    }
    case 4: {
        uint32_t type = 0;
        if (!battery_read_type(&type))
            return refuse(id, DCP_ERROR);
        dcp_printf(id, NAME, "%d", static_cast<int>(type));
        return DCP_OK;
    }
    case 5: {
        int32_t mv = 0;
        if (!battery_read_temp(&v))
            return refuse(id, DCP_ERROR);
        battery_read_temp_mv(&mv);
        dcp_printf(id, NAME, "%d,%d", v, mv);
        return DCP_OK;
    }
    case 6: {
        battery_cfg_t c = {static_cast<uint32_t>(arg(count, p_val, 1)), static_cast<uint32_t>(arg(count, p_val, 2)),
                           static_cast<uint32_t>(arg(count, p_val, 3)), nullptr, nullptr};
        battery_set_cfg(&c);
        return refuse(id, DCP_OK);
    }
    default:
        return refuse(id, DCP_SYNTAX);
    }
}
#pragma GCC diagnostic pop
