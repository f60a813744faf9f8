/*
 * Answers barometer commands in two steps. The first switch runs the driver call for the action,
 * which returns a kind saying what was filled: the two readings, the chip id, the text buffer or
 * nothing. The second switch builds the reply from that kind, so the driver's result, more than
 * the action number, decides the format.
 */
#include "f_pressure/f_pressure.h"

#include <cstdint>
#include <cstring>

#include "core/core_assert.h"
#include "pressure/pressure.h"

namespace {

const dcp_cmd_row f_pressure_cmd_tab[] = {
    {"apst", "(0-12)[,(1-2)]", "%d,%d", "apst(act[,opt])", do_pressure, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_pressure_cmd_lnk;

constexpr const char* NAME = "apst";
constexpr size_t BUF_LEN = 1024;

int refuse(int id, int result) { return dcp_answer(id, NAME, result, DCP_BLANK); }

// Sends the last computation's dump raw after its header line.
int dump(int id, char* buf)
{
    int n = pressure_register_dump(buf, BUF_LEN);
    // Checked before anything is sent, so a bad length leaves no half reply; the caller's second
    // switch turns the failure into DCP_ERROR.
    if (n < 0 || n > static_cast<int>(BUF_LEN))
        return PRESSURE_FAIL;
    dcp_printf(id, NAME, " Dumping %d bytes", n);
    dcp_bin_tx(id, reinterpret_cast<const uint8_t*>("\r\n"), 2, nullptr, 0);
    dcp_bin_tx(id, reinterpret_cast<const uint8_t*>(buf), static_cast<uint32_t>(strlen(buf)), nullptr, 0);
    return PRESSURE_DONE;
}

} // namespace

void f_pressure_init() { dcp_cmd_add(f_pressure_cmd_tab, &f_pressure_cmd_lnk); }

int do_pressure(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Get pressure"});
    if (count < 1 || count > 2) return refuse(id, DCP_SYNTAX);
    int32_t act = dcp_int(count, p_val, 0), opt = dcp_int(count, p_val, 1);
    int32_t pa = 0, centi_c = 0;
    uint32_t chip_id = 0;
    char buf[BUF_LEN] = {};
    int kind;
    switch (act) {
    case 0: kind = pressure_power(0); break;
    case 1: kind = pressure_power(1); break;
    // Both actions take the same reading; they differ later, where act picks the value to print.
    case 2:
    case 6: kind = pressure_get(&pa, &centi_c); break;
    case 3: kind = pressure_get_id(&chip_id); break;
    case 7: kind = pressure_read_raw(buf, sizeof buf); break;
    case 10: kind = dump(id, buf); break;
    case 11: kind = pressure_internal_test(&pa, &centi_c); break;
    default: return refuse(id, DCP_SYNTAX);
    }
    // Pascals become hectopascals and hundredths become degrees: 101325 gives 1013.25, and 2345
    // gives 23.45.
    const double hpa = pa * 0.01, c = centi_c * 0.01;
    switch (kind) {
    case PRESSURE_DONE: return refuse(id, DCP_OK);
    case PRESSURE_VALUES:
        // Option 0 sends one value, the pressure for action 2 and the temperature for any other
        // action; option 1 sends both.
        if (opt == 0)
            dcp_printf(id, NAME, "%.2f", act == 2 ? hpa : c);
        else if (opt == 1)
            dcp_printf(id, NAME, "%.2f,%.2f", hpa, c);
        else
            return refuse(id, DCP_SYNTAX);
        return DCP_OK;
    case PRESSURE_ID: dcp_printf(id, NAME, "0x%x", chip_id); return DCP_OK;
    case PRESSURE_PAIR: dcp_printf(id, NAME, "%.2f,%.2f", hpa, c); return DCP_OK;
    case PRESSURE_TEXT: dcp_printf(id, NAME, "%s", buf); return DCP_OK;
    default: return refuse(id, DCP_ERROR);
    }
}
