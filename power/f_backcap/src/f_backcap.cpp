#include "f_backcap/f_backcap.h"

#include "backcap/backcap.h"

namespace {
const dcp_cmd_row f_backcap_cmd_tab[] = {
    {"bact", "(0-1)", "%d", "bact(action)", do_bact, DCP_GRP_PRODUCTION},
    {"", "", "", "", nullptr, 0},
};
dcp_cmd_lnk f_backcap_cmd_lnk;
} // namespace

void f_backcap_init() { dcp_cmd_add(f_backcap_cmd_tab, &f_backcap_cmd_lnk); }

int do_bact(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_HELP) {
        dcp_printf(id, "bact", "Backup Capacitor Control Test command");
        return DCP_OK;
    }
    uint16_t mode = count == 1 ? static_cast<uint16_t>(p_val[0]) : 0xFFFF;
    if (mode > 1)
        return DCP_SYNTAX;
    int r = backcap_set_mode(mode);
    dcp_printf(id, "bact", "");
    return r == 1 ? DCP_OK : DCP_ERROR;
}
