/*
 * Registers two production commands that read the SoC's values and change nothing through their
 * arguments. Both handlers keep one order: help first, then the argument check, then the msm call,
 * whose non-zero return becomes DCP_ERROR.
 */
#include "f_msm/f_msm.h"

#include "msm/msm.h"

namespace {
const dcp_cmd_row f_msm_cmd_tab[] = {
    {"pvsr", "1", "%v", "PVSR", do_msm_pvsr, DCP_GRP_PRODUCTION},
    {"msmv", "", "", "MSMV", do_msm_msmv, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_msm_cmd_lnk;
}  // namespace

void f_msm_init() { dcp_cmd_add(f_msm_cmd_tab, &f_msm_cmd_lnk); }

int do_msm_pvsr(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "pvsr";
    if (action == DCP_HELP) return dcp_help(id, name, {"Read processor voltage setting"});
    // The one accepted form is pvsr=1; no argument, a second one or a value such as 2 gets
    // DCP_SYNTAX before the setting is read.
    if (count != 1 || dcp_uint(count, p_val, 0) != 1) return dcp_answer(id, name, DCP_SYNTAX, DCP_BLANK);
    int pvs = 0;
    if (msm_pvs_read(&pvs) != 0) return dcp_answer(id, name, DCP_ERROR, DCP_BLANK);
    dcp_printf(id, name, "0x%x", static_cast<unsigned>(pvs));
    return DCP_OK;
}

int do_msm_msmv(int id, unsigned action, int count, dcp_val*)
{
    const char* name = "msmv";
    if (action == DCP_HELP) return dcp_help(id, name, {"Product device ID, Feature ID, Version ID"});
    if (count != 0) return dcp_answer(id, name, DCP_SYNTAX, DCP_BLANK);
    uint32_t ids[3] = {};
    if (msm_version_read(ids) != 0) return dcp_answer(id, name, DCP_ERROR, DCP_BLANK);
    dcp_printf(id, name, "0x%x,0x%x,0x%x", ids[0], ids[1], ids[2]);
    return DCP_OK;
}
