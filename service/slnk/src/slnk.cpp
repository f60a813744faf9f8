/*
 * Links and unlinks nodes through their p_next alone. Because the head is itself a node, inserting
 * at the front and removing the first element work like any other place. Adding a node or removing
 * a given one walks from the head, so the cost grows with the list.
 */
#include "slnk/slnk.h"

#include "core/core_assert.h"

void slnk_init(slnk* p_head)
{
    FYX_ASSERT(p_head);
    p_head->p_next = nullptr;
}

void slnk_insert(slnk* p_prv, slnk* p_obj)
{
    FYX_ASSERT(p_prv && p_obj);
    p_obj->p_next = p_prv->p_next;
    p_prv->p_next = p_obj;
}

slnk* slnk_add(slnk* p_head, slnk* p_obj)
{
    FYX_ASSERT(p_head && p_obj);
    slnk* p = p_head;
    while (p->p_next)
        p = p->p_next;
    // A node removed earlier keeps its old link; without this the list would run on through it.
    p_obj->p_next = nullptr;
    p->p_next = p_obj;
    return p_obj;
}

slnk* slnk_remove(slnk* p_head, slnk* p_obj)
{
    FYX_ASSERT(p_head && p_obj);
    for (slnk* p = p_head; p->p_next; p = p->p_next) {
        if (p->p_next == p_obj) {
            p->p_next = p_obj->p_next;
            break;
        }
    }
    // Returned also when the walk did not find it, so the result does not tell whether it was
    // listed.
    return p_obj;
}

slnk* slnk_remove_next(slnk* p_obj)
{
    FYX_ASSERT(p_obj);
    slnk* p_next = p_obj->p_next;
    if (p_next)
        p_obj->p_next = p_next->p_next;
    return p_next;
}

slnk* slnk_next(slnk* p_obj)
{
    FYX_ASSERT(p_obj);
    return p_obj->p_next;
}

int slnk_for_each(slnk* p_head, int (*fn)(slnk* p_obj, void* arg), void* arg)
{
    FYX_ASSERT(p_head && fn);
    for (slnk* p = p_head->p_next; p; p = p->p_next)
        if (fn(p, arg))
            return 0;
    return 1;
}

// Offsets are counted in 32-bit words, as the lists are laid out on the phone.
intptr_t slnk_serialize(int mode, slnk* p_head)
{
    FYX_ASSERT(p_head);
    intptr_t last = 0;
    slnk* p = p_head->p_next;
    // Mode 1 turns links into offsets from their own node and mode 0 turns them back: a link from
    // 0x1000 to 0x1010 is stored as 4. Null stays 0, and the head's link stays a pointer.
    if (mode == 1) {
        while (p) {
            slnk* p_next = p->p_next;
            last = reinterpret_cast<intptr_t>(p_next);
            if (p_next)
                p->p_next = reinterpret_cast<slnk*>(
                    (reinterpret_cast<intptr_t>(p_next) - reinterpret_cast<intptr_t>(p)) / 4);
            p = p_next;
        }
    } else if (mode == 0) {
        while (p) {
            last = reinterpret_cast<intptr_t>(p->p_next);
            slnk* p_next = last ? reinterpret_cast<slnk*>(reinterpret_cast<intptr_t>(p) + 4 * last)
                                : nullptr;
            p->p_next = p_next;
            p = p_next;
        }
    }
    return last;
}
