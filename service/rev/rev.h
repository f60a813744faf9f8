// Revision table: named version texts, newest first, and the rev command.
#pragma once

#include "dcp/dcp.h"
#include "slnk/slnk.h"

// Entry and texts belong to the caller and are not copied.
struct rev_item {
    slnk lnk;
    const char* id;
    const char* txt;
};

void rev_init();
void rev_add(rev_item* p_item, const char* p_id, const char* p_txt);
const char* rev_get(const char* p_id);
// The newest entry first; nullptr at the end.
const rev_item* rev_first();
const rev_item* rev_next(const rev_item* p_item);

int do_rev(int id, unsigned action, int count, dcp_val* p_val);
