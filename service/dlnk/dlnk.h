// Intrusive circular doubly linked list with a head node; a node in no list
// is linked to itself.
#pragma once

struct dlnk {
    dlnk* p_prev;
    dlnk* p_next;
};

void dlnk_init(dlnk* p_obj);
dlnk* dlnk_add(dlnk* p_pos, dlnk* p_obj);
dlnk* dlnk_insert(dlnk* p_pos, dlnk* p_obj);
dlnk* dlnk_remove(dlnk* p_obj);
dlnk* dlnk_next(dlnk* p_obj);
dlnk* dlnk_prev(dlnk* p_obj);
dlnk* dlnk_for_each(dlnk* p_head, int (*fn)(dlnk* p_obj, void* arg), void* arg);
