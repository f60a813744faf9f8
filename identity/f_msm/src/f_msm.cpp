#include "f_msm/f_msm.h"

#include "msm/msm.h"

namespace {
const dcp_cmd_row f_msm_cmd_tab[] = {
    {"pvsr", "1", "%v", "PVSR", do_msm_pvsr, DCP_GRP_PRODUCTION},
    {"msmv", "", "", "MSMV", do_msm_msmv, DCP_GRP_PRODUCTION},
    {"", "", "", "", nullptr, 0},
};
dcp_cmd_lnk f_msm_cmd_lnk;

int blank(int id, const char* name, int result)
{
    dcp_printf(id, name, " ");
    return result;
}
}  // namespace

void f_msm_init() { dcp_cmd_add(f_msm_cmd_tab, &f_msm_cmd_lnk); }

int do_msm_pvsr(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "pvsr";
    if (action == DCP_HELP) {
        dcp_printf(id, name, "Read processor voltage setting");
        return DCP_OK;
    }
    if (count != 1 || static_cast<uint32_t>(p_val[0]) != 1) return blank(id, name, DCP_SYNTAX);
    int pvs = 0;
    if (msm_pvs_read(&pvs) != 0) return blank(id, name, DCP_ERROR);
    dcp_printf(id, name, "0x%x", static_cast<unsigned>(pvs));
    return DCP_OK;
}

int do_msm_msmv(int id, unsigned action, int count, dcp_val*)
{
    const char* name = "msmv";
    if (action == DCP_HELP) {
        dcp_printf(id, name, "Product device ID, Feature ID, Version ID");
        return DCP_OK;
    }
    if (count != 0) return blank(id, name, DCP_SYNTAX);
    uint32_t ids[3] = {};
    if (msm_version_read(ids) != 0) return blank(id, name, DCP_ERROR);
    dcp_printf(id, name, "0x%x,0x%x,0x%x", ids[0], ids[1], ids[2]);
    return DCP_OK;
}
