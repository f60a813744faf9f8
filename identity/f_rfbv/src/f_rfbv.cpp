/*
 * Answers the rfbv command with the input state and the millivolts, both taken from a single
 * rfbv_read call.
 */
#include "f_rfbv/f_rfbv.h"

#include "rfbv/rfbv.h"

namespace {
const char* const name = "rfbv";

const dcp_cmd_row f_rfbv_cmd_tab[] = {
    {"rfbv", "", "", "rfbv", do_rfbv_read, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_rfbv_cmd_lnk;
}  // namespace

void f_rfbv_init() { dcp_cmd_add(f_rfbv_cmd_tab, &f_rfbv_cmd_lnk); }

int do_rfbv_read(int id, unsigned action, int count, dcp_val*)
{
    if (action == DCP_HELP) return dcp_help(id, name, {"Read RF ID"});
    uint8_t active = 0;
    uint32_t mv = 0;
    // The count is tested first, so a line with arguments does not reach rfbv_read, which may
    // store the variant.
    if (count != 0 || rfbv_read(&active, &mv) == 0) {
        return dcp_answer(id, name, count != 0 ? DCP_SYNTAX : DCP_ERROR);
    }
    dcp_printf(id, name, "%u, %d", active, static_cast<int>(mv));
    return DCP_OK;
}
