// Row accessors: stepping through the registered tables and their rows.
#include "core/core_assert.h"
#include "dcp/dcp.h"

dcp_cmd_lnk* dcp_cmd_tab_next(dcp_cmd_lnk* p_node)
{
    dlnk* p_head = dcp_cmd_list();
    // A null node stands for the head, so a walk starts with null and then passes back the last
    // result. The ring closes on the head, which has no owning record and therefore comes out as
    // null.
    dlnk* p = (p_node == nullptr) ? p_head->p_next : p_node->lnk.p_next;
    return p == p_head ? nullptr : dcp_owner_of<&dcp_cmd_lnk::lnk>(p);
}

dcp_cmd_lnk* dcp_cmd_tab_prev(dcp_cmd_lnk* p_node)
{
    dlnk* p_head = dcp_cmd_list();
    dlnk* p = (p_node == nullptr) ? p_head->p_prev : p_node->lnk.p_prev;
    return p == p_head ? nullptr : dcp_owner_of<&dcp_cmd_lnk::lnk>(p);
}

// Counts up to the first row with a null handler, so a table must end with such a row, or the loop
// runs past it.
int dcp_cmd_cnt(const dcp_cmd_lnk* p_node)
{
    FYX_ASSERT(p_node != nullptr);
    int n = 0;
    while (p_node->p_tab[n].handler != nullptr) ++n;
    return n;
}

const dcp_cmd_row* dcp_cmd_sel(const dcp_cmd_lnk* p_node, int index)
{
    FYX_ASSERT(p_node != nullptr);
    // An index equal to the count is refused too, which keeps the closing row from being handed
    // out.
    FYX_ASSERT(index >= 0 && index < dcp_cmd_cnt(p_node));
    return &p_node->p_tab[index];
}

const char* dcp_cmd_str(const dcp_cmd_row* p_row, int which)
{
    FYX_ASSERT(p_row != nullptr);
    switch (which) {
    case 0: return p_row->name;
    case 1: return p_row->range;
    case 2: return p_row->format;
    case 3: return p_row->help;
    default: return nullptr;
    }
}

const char* dcp_cmd_help(const dcp_cmd_row* p_row) { return dcp_cmd_str(p_row, 3); }
const char* dcp_cmd_range(const dcp_cmd_row* p_row) { return dcp_cmd_str(p_row, 1); }
const char* dcp_cmd_format(const dcp_cmd_row* p_row) { return dcp_cmd_str(p_row, 2); }

uint32_t dcp_cmd_grp(const dcp_cmd_row* p_row)
{
    FYX_ASSERT(p_row != nullptr);
    return p_row->grp;
}
