// The answers every command module gives the same way.
#include "dcp/dcp.h"

void dcp_empty(int id, const char* name, dcp_fill fill) { dcp_printf(id, name, "%s", fill == DCP_BLANK ? " " : ""); }

int dcp_help(int id, const char* name, std::span<const char* const> lines)
{
    for (const char* line : lines) {
        if (name != nullptr)
            dcp_printf(id, name, "%s", line);
        else
            dcp_resp_dspl(id, DCP_DSPL_LINE, 0, line);
    }
    return DCP_OK;
}
