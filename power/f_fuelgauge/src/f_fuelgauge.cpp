/*
 * Maps the first value of fgct to one operation of the fuelgauge layer and turns the returned FG_
 * code into an answer line and a result. Each case checks its own value count before it calls the
 * layer. Values that fail the check leave the code at FG_BAD_ARG, which ends as a syntax error
 * with no operation run. The general mapping is answer(); cal_answer() serves the one form that
 * wants a 1 or a 0.
 */
#include "f_fuelgauge/f_fuelgauge.h"

#include "fuelgauge/fuelgauge.h"

namespace {

const dcp_cmd_row f_fuelgauge_cmd_tab[] = {
    {"fgct", "(0-4)[,(0-1)[,(0x0000-0xFFFF)]]", "%v,%v,%v", "fgct()", do_fgct, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_fuelgauge_cmd_lnk;

constexpr const char* NAME = "fgct";

const char* const help_lines[] = {
        "Fuelgauge test",
        "FGCT=1 - Read battery voltage",
        "FGCT=2 - Read battery current",
        "FGCT=3,<options>,<path> - Flash cal data and firmware",
        "FGCT=4,0,<reg>,<data> - Custom write",
        "FGCT=4,1,<reg> - Custom read",
        "FGCT=5 - Initialize fg component for battery capacity",
        "FGCT=6 - Read battery capacity from component",
    "FGCT=7 - Calibrate fuelgauge block",
};

// Every branch prints exactly one line, blank when there is no value to show. The value is used
// only for FG_VALUE.
int answer(int id, int code, int32_t value)
{
    switch (code) {
    case FG_DONE: dcp_empty(id, NAME, DCP_BLANK); return DCP_OK;
    case FG_VALUE: dcp_printf(id, NAME, " %d", value); return DCP_OK;
    case FG_FAILED: dcp_empty(id, NAME, DCP_BLANK); return DCP_ERROR;
    case FG_NOT_SUPPORTED: dcp_empty(id, NAME, DCP_BLANK); return DCP_NOT_FOUND;
    default: dcp_empty(id, NAME, DCP_BLANK); return DCP_SYNTAX;
    }
}

// Calibration asked for as a yes/no answer.
int cal_answer(int id, int code)
{
    switch (code) {
    case FG_DONE:
    case FG_VALUE: dcp_printf(id, NAME, "1"); return DCP_OK;
    // A failed calibration is a valid reply here: the line says 0 and the command itself succeeds,
    // where answer() would return an error.
    case FG_FAILED: dcp_printf(id, NAME, "0"); return DCP_OK;
    case FG_NOT_SUPPORTED: dcp_empty(id, NAME, DCP_BLANK); return DCP_NOT_FOUND;
    default: dcp_empty(id, NAME, DCP_BLANK); return DCP_SYNTAX;
    }
}

} // namespace

void f_fuelgauge_init() { dcp_cmd_add(f_fuelgauge_cmd_tab, &f_fuelgauge_cmd_lnk); }

int do_fgct(int id, unsigned action, int count, dcp_val* p_val)
{
    // The query form gets the help text too, so only a set can reach the gauge.
    if (action != DCP_SET)
        return dcp_help(id, NAME, help_lines);
    if (count < 1 || count > 4)
        return DCP_SYNTAX;
    // Read before it is known which values were given; the count checks in the cases below decide
    // whether they are used.
    uint32_t fn = dcp_uint(count, p_val, 0);
    uint32_t opt = dcp_uint(count, p_val, 1);
    uint32_t a2 = dcp_uint(count, p_val, 2);
    uint32_t a3 = dcp_uint(count, p_val, 3);
    int32_t v = 0;
    uint32_t u = 0;
    int code = FG_BAD_ARG;
    switch (fn) {
    case 1: if (count == 1) code = fuelgauge_read_voltage(&v); break;
    case 2: if (count == 1) code = fuelgauge_read_current(&v); break;
    case 3:
        if ((count == 2 || count == 3) && opt <= 1) {
            // Taken from the slot at pointer width, not narrowed to 32 bits like the other values;
            // 0 when it was left out.
            uintptr_t arg = count == 3 ? p_val[2] : 0;
            code = opt == 0 ? fuelgauge_flash_cal_data(arg) : fuelgauge_flash_firmware(arg);
        }
        break;
    case 4:
        if (opt == 0 && count == 4) {
            code = fuelgauge_write_custom(a2, a3);
        } else if (opt == 1 && count == 3) {
            code = fuelgauge_read_custom(a2, &u);
            v = static_cast<int32_t>(u);
        }
        break;
    case 5: if (count == 1) code = fuelgauge_init_bcap(); break;
    case 6:
        if (count == 1) {
            code = fuelgauge_read_bcap(&u);
            v = static_cast<int32_t>(u);
        }
        break;
    // Without an option the general mapping answers. With option 1 the case returns at once, so
    // that answer() does not print a second line.
    case 7:
        if (count == 1)
            code = fuelgauge_cal();
        else if (count == 2 && opt == 1)
            return cal_answer(id, fuelgauge_cal());
        break;
    default: break;
    }
    return answer(id, code, v);
}
