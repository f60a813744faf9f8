// Intrusive singly linked list. The node is the first member of the user's
// record; a head is a bare node. Never allocates.
#pragma once

#include <cstdint>

struct slnk {
    slnk* p_next;
};

void slnk_init(slnk* p_head);
void slnk_insert(slnk* p_prv, slnk* p_obj);
slnk* slnk_add(slnk* p_head, slnk* p_obj);
slnk* slnk_remove(slnk* p_head, slnk* p_obj);
slnk* slnk_remove_next(slnk* p_obj);
slnk* slnk_next(slnk* p_obj);
// 0 when fn returned non-zero for an element ("found"), 1 after a full walk.
int slnk_for_each(slnk* p_head, int (*fn)(slnk* p_obj, void* arg), void* arg);
intptr_t slnk_serialize(int mode, slnk* p_head);
