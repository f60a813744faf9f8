/*
 * Maps the sict command onto the SIM driver layer. do_sict checks the argument forms, run picks
 * detection or a connection test, and the one byte that comes back is printed in hex;
 * SIM_UNSUPPORTED, also used for a refused form, becomes DCP_SYNTAX, and other failures DCP_ERROR.
 */
#include "f_sim/f_sim.h"

#include "sim/sim.h"

namespace {
const char* const name = "sict";

const dcp_cmd_row f_sict_cmd_tab[] = {
    {"sict", "[(0-6),(1-2)]", "%v,%v", "sict()", do_sict, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_sict_cmd_lnk;

constexpr uint32_t TEST_DETECT = 4;
constexpr uint32_t TEST_CT_LAST = 2;

// Runs the test; the slot is 0 for the form without one.
int run(uint32_t test, uint32_t slot, uint8_t* p_byte)
{
    if (slot > 2) return SIM_UNSUPPORTED;
    // The slot goes in the high nibble of the mode: sict=2,1 gives 0x12.
    if (test <= TEST_CT_LAST) return sim_ct(slot * 16 + test, p_byte);
    if (test != TEST_DETECT) return SIM_UNSUPPORTED;
    int r = sim_detect(p_byte);
    // Slot 1 is the low nibble, slot 2 the high one.
    if (slot == 1) *p_byte &= 0x0f;
    if (slot == 2) *p_byte = static_cast<uint8_t>(*p_byte >> 4);
    return r;
}
}  // namespace

void f_sim_init() { dcp_cmd_add(f_sict_cmd_tab, &f_sict_cmd_lnk); }

int do_sict(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action != DCP_SET) return dcp_help(id, name, {"SIM card detection and connection"});
    uint8_t byte = 0;
    int r = SIM_UNSUPPORTED;
    if (count == 1 || count == 2) {
        uint32_t slot = dcp_uint(count, p_val, 1);
        // An explicit slot must be 1 or 2, so sict=4,0 is refused. The test number keeps only its
        // low byte: 0x101 acts as 1.
        if (count == 1 || slot == 1 || slot == 2) r = run(static_cast<uint8_t>(dcp_uint(count, p_val, 0)), slot, &byte);
    }
    if (r == SIM_OK) {
        dcp_printf(id, name, "0x%02x", byte);
        return DCP_OK;
    }
    return dcp_answer(id, name, r == SIM_UNSUPPORTED ? DCP_SYNTAX : DCP_ERROR);
}
