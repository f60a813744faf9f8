// The parser's own commands: help, list and case.
#include <cstring>

#include "core/core_assert.h"
#include "dcp/dcp.h"

namespace {

// Answers help and list by walking the registered tables and sending each row that passes a group
// mask and a name prefix, and lets case read or set the name folding. dcp_cmd_init registers this
// table like any other, so the commands list themselves. help and list share dcp_do_help and
// differ in the answer name and in full or short rows.
const dcp_cmd_row dcp_cmd_tab[] = {
    {"help", "[\"a..z\"[,(1-15)]]", "%s,%v", "help(string,group)", do_dcp_help, DCP_GRP_STANDARD},
    {"list", "[\"a..z\"[,(1-15)]]", "%s, %v", "list(string,group)", do_dcp_list, DCP_GRP_STANDARD},
    {"case", "[(0,1)]", "%d", "case(en)", do_dcp_case, DCP_GRP_INVISIBLE},
    DCP_CMD_END,
};
dcp_cmd_lnk dcp_cmd_node;

const char* const grp_lines[] = {
    "invisible   0x01", "standard    0x02", "production  0x04",
    "software    0x08", "precond     0x10", "deprecated  0x20",
};

// One pass over every table; returns the number of row lines sent.
int dcp_for_each_tab(int id, const char* prefix, uint32_t mask, int full)
{
    const size_t plen = std::strlen(prefix);
    char line[DCP_ROW_LEN];
    int sent = 0;
    for (dcp_cmd_lnk* p_node = dcp_cmd_tab_next(nullptr); p_node != nullptr; p_node = dcp_cmd_tab_next(p_node)) {
        for (const dcp_cmd_row* p_row = p_node->p_tab; p_row->handler != nullptr; ++p_row) {
            // A row without group bits passes any mask. With mask 2, help and list are shown and
            // case, group 1, is skipped.
            if ((p_row->grp & mask) == 0 && p_row->grp != 0) continue;
            if (std::strncmp(p_row->name, prefix, plen) != 0) continue;
            dcp_cmd_dspl(line, p_row, full);
            dcp_resp_dspl(id, DCP_DSPL_LINE, 1, line);
            ++sent;
        }
    }
    return sent;
}

// Without a prefix the rows go out grouped by first letter.
int dcp_list_all(int id, uint32_t mask, int full)
{
    int sent = 0;
    char prefix[2] = {0, 0};
    // Makes 26 passes, so names that don't start with a lower-case letter appear only when a
    // prefix is given.
    for (char c = 'a'; c <= 'z'; ++c) {
        prefix[0] = c;
        sent += dcp_for_each_tab(id, prefix, mask, full);
    }
    return sent;
}

}  // namespace

void dcp_cmd_init() { dcp_cmd_add(dcp_cmd_tab, &dcp_cmd_node); }

int dcp_do_help(int id, unsigned action, int count, dcp_val* p_val, const char* answer_name, int full)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) return dcp_help(id, answer_name, grp_lines);
    const char* prefix = dcp_text(count, p_val, 0);
    // The default 255 covers every dcp_grp flag, the invisible one included.
    uint32_t mask = dcp_uint(count, p_val, 1, 255);
    int sent = prefix != nullptr ? dcp_for_each_tab(id, prefix, mask, full) : dcp_list_all(id, mask, full);
    return sent > 0 ? DCP_OK : DCP_NOT_FOUND;
}

int do_dcp_help(int id, unsigned action, int count, dcp_val* p_val)
{
    return dcp_do_help(id, action, count, p_val, "help", 1);
}

int do_dcp_list(int id, unsigned action, int count, dcp_val* p_val)
{
    return dcp_do_help(id, action, count, p_val, "list", 0);
}

int do_dcp_case(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) return DCP_OK;
    // Any number but 1 turns case off, so 2 acts like 0; a set without a value only reports.
    if (action == DCP_SET && count >= 1) dcp_case_set(dcp_uint(count, p_val, 0) == 1 ? 1 : 0);
    // Read back after the change, so the default print function already applies the new mode:
    // setting 0 answers "CASE:false", with the value left in lower case.
    dcp_printf(id, "case", "%s", dcp_case_get() ? "true" : "false");
    return DCP_OK;
}
