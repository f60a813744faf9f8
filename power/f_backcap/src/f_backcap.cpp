/*
 * Registers bact, which passes a mode of 0 or 1 to the backup capacitor driver and answers with
 * its result.
 */
#include "f_backcap/f_backcap.h"

#include "backcap/backcap.h"

namespace {
const dcp_cmd_row f_backcap_cmd_tab[] = {
    {"bact", "(0-1)", "%d", "bact(action)", do_bact, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_backcap_cmd_lnk;
} // namespace

void f_backcap_init() { dcp_cmd_add(f_backcap_cmd_tab, &f_backcap_cmd_lnk); }

int do_bact(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_HELP) return dcp_help(id, "bact", {"Backup Capacitor Control Test command"});
    // The mode is the value's low 16 bits.
    uint16_t mode = static_cast<uint16_t>(dcp_uint(count, p_val, 0, 0xFFFF));
    // A missing value defaults to 0xFFFF, so it is refused here before the driver is called.
    if (!dcp_in(mode, 0, 1))
        return DCP_SYNTAX;
    return dcp_answer(id, "bact", dcp_ok_if(backcap_set_mode(mode) == 1));
}
