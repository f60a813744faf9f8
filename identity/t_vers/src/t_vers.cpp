#include "t_vers/t_vers.h"

#include "vers/vers.h"

namespace {
const char* const name = "vers";

const dcp_cmd_row t_vers_cmd_tab[] = {
    {"vers", "[(0-3)]", "%v", "vers(val)", do_vers, DCP_GRP_STANDARD},
    DCP_CMD_END,
};
dcp_cmd_lnk t_vers_cmd_lnk;

// False when the modem gave no text (no channel, no reply): no line then,
// an empty text is no version.
bool show(int id, int type)
{
    const char* text = vers_get(type, 0);
    if (type == VERS_TYPE_MODEM && text[0] == '\0') return false;
    if (type == VERS_TYPE_KERNEL)
        dcp_printf(id, name, "%.*s", T_VERS_KERNEL_MAX, text);
    else
        dcp_printf(id, name, "%s", text);
    return true;
}
}  // namespace

void t_vers_init() { dcp_cmd_add(t_vers_cmd_tab, &t_vers_cmd_lnk); }

int do_vers(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_HELP) return dcp_help(id, name, {"Parameters: 0=All, 1=JUR, 2=App OS 3=Modem"});
    // Selector 1 to 3 names a source; 0 all of them, the service first.
    static const int order[] = {VERS_TYPE_APP, VERS_TYPE_KERNEL, VERS_TYPE_MODEM};
    uint32_t sel = dcp_uint(count, p_val, 0);
    if (sel > 3) return DCP_ERROR;
    bool ok = true;
    if (sel == 0) {
        for (int type : order) ok = show(id, type) && ok;
    } else {
        ok = show(id, order[sel - 1]);
    }
    return ok ? DCP_OK : DCP_ERROR;
}
