/*
 * Reads one register of the I2C device "lpddr3" and prints it in hex, opening and closing the
 * handle within the call.
 */
#include "f_dcid/f_dcid.h"

#include <cstdint>

#include "core/core_assert.h"
#include "i2c/i2c.h"

namespace {

const dcp_cmd_row f_dcid_cmd_tab[] = {
    {"dcid", "", "", "dcid()", do_dcid, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_dcid_cmd_lnk;

constexpr uint8_t DCDC_ID_REG = 3;

}  // namespace

void f_dcid_init() { dcp_cmd_add(f_dcid_cmd_tab, &f_dcid_cmd_lnk); }

int do_dcid(int id, unsigned action, int count, dcp_val*)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (count > 0) return dcp_answer(id, "dcid", DCP_SYNTAX, DCP_BLANK);
    if (action == DCP_HELP) return dcp_help(id, "dcid", {"DDR3 DCDCID check"});
    uint8_t value = 0;
    i2c_hnd hnd;
    bool ok = i2c_open(&hnd, "lpddr3", 0, 0) == 0;
    if (ok) {
        uint8_t reg = DCDC_ID_REG;
        ok = i2c_write_read(&hnd, &reg, 1, &value, 1) >= 0;
        i2c_close(&hnd);
    }
    // Printed even when the bus failed. The value starts at 0, so a failed open shows 0x0 and only
    // the result code marks the error.
    dcp_printf(id, "dcid", "0x%X", value);
    return ok ? DCP_OK : DCP_ERROR;
}
