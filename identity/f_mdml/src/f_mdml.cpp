/*
 * Passes mdml to the modem log layer: the first value picks the operation, the second is its text.
 * The layer's 0 becomes DCP_OK and any other result DCP_ERROR.
 */
#include "f_mdml/f_mdml.h"

#include "mdml/mdml.h"

namespace {
const char* const name = "mdml";

const dcp_cmd_row f_mdml_cmd_tab[] = {
    {"mdml", "0x0-0x03[,(...)}", "%v,%t", "MDML(option)", do_mdml, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_mdml_cmd_lnk;

const char* const help_lines[] = {
    "Control modem logs",
    "0              = Turn modem logs off",
    "1,<timestamp>  = Turn modem logs on",
    "2,<path>       = Set log mask",
    "3,<timestamph> = Remove log",
};
}  // namespace

void f_mdml_init() { dcp_cmd_add(f_mdml_cmd_tab, &f_mdml_cmd_lnk); }

int do_mdml(int id, unsigned action, int count, dcp_val* p_val)
{
    // Comes before the help test, so a help request without a value also ends here, with no line.
    if (count == 0) return DCP_ERROR;
    if (action == DCP_HELP) return dcp_help(id, name, help_lines);
    if (count > 2) return dcp_answer(id, name, DCP_SYNTAX, DCP_BLANK);
    const char* text = count == 2 ? dcp_text(count, p_val, 1) : nullptr;
    int r;
    switch (dcp_uint(count, p_val, 0)) {
    case 0: r = mdml_off(); break;
    case 1: if (!text) return DCP_SYNTAX; r = mdml_on(text); break;
    case 2: if (!text) return DCP_SYNTAX; r = mdml_set_mask(text); break;
    // The one operation with an optional text: a null is passed on when only "3" was given.
    case 3: r = mdml_rm_log(text); break;
    default: return DCP_SYNTAX;
    }
    return dcp_answer(id, name, r == 0 ? DCP_OK : DCP_ERROR, DCP_BLANK);
}
