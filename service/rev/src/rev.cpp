// Revision table and the rev command.
#include "rev/rev.h"

#include <cstring>

#include "core/core_assert.h"

namespace {

// Written during start-up only, read without locks afterwards.
slnk rev_head;

const dcp_cmd_row rev_cmd_tab[] = {
    {"rev", "(name)", "%s", "revision(object)", do_rev, DCP_GRP_STANDARD},
    {"", "", "", "", nullptr, 0},
};
dcp_cmd_lnk rev_cmd_node;

// Compares exactly, case included, from the newest entry on, so with a repeated id the entry added
// last is found. p_id must not be null; both callers see to that.
const rev_item* find(const char* p_id)
{
    for (const rev_item* p = rev_first(); p != nullptr; p = rev_next(p))
        if (std::strcmp(p->id, p_id) == 0) return p;
    return nullptr;
}

}  // namespace

void rev_init()
{
    // Sets up the list head, so this has to run before the first rev_add.
    slnk_init(&rev_head);
    dcp_cmd_add(rev_cmd_tab, &rev_cmd_node);
}

void rev_add(rev_item* p_item, const char* p_id, const char* p_txt)
{
    FYX_ASSERT(p_id != ((void*)0));
    FYX_ASSERT(p_txt != ((void*)0));
    FYX_ASSERT(p_item != nullptr);
    p_item->id = p_id;
    p_item->txt = p_txt;
    // Links the caller's own record, so it and both texts must stay valid as long as the table is
    // read, and a record must not be added twice.
    slnk_insert(&rev_head, &p_item->lnk);
}

const char* rev_get(const char* p_id)
{
    FYX_ASSERT(p_id != nullptr);
    const rev_item* p = find(p_id);
    return p != nullptr ? p->txt : nullptr;
}

// Steps from the embedded link back to the entry that holds it. The loops here rely on a null link
// coming back as nullptr, also when the table is empty.
const rev_item* rev_first() { return dcp_owner_of<&rev_item::lnk>(rev_head.p_next); }

const rev_item* rev_next(const rev_item* p_item)
{
    return dcp_owner_of<&rev_item::lnk>(p_item->lnk.p_next);
}

// Help prints the ids alone, a call without arguments prints every id with its text, and a call
// with a name prints that entry or returns DCP_ERROR.
int do_rev(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) {
        for (const rev_item* p = rev_first(); p != nullptr; p = rev_next(p)) dcp_printf(id, "rev", "%s", p->id);
        return DCP_OK;
    }
    if (count < 1) {
        for (const rev_item* p = rev_first(); p != nullptr; p = rev_next(p))
            dcp_printf(id, "rev", "%s: %s", p->id, p->txt);
        return DCP_OK;
    }
    // An argument that was not a quoted text names no entry.
    const char* p_id = dcp_text(count, p_val, 0);
    // The null check comes first because find hands the name straight to strcmp.
    const rev_item* p = p_id != nullptr ? find(p_id) : nullptr;
    if (p == nullptr) return DCP_ERROR;
    dcp_printf(id, "rev", "%s: %s", p->id, p->txt);
    return DCP_OK;
}
