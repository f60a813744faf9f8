/*
 * Links and unlinks nodes in a ring that has no null ends, so the first, last and middle positions
 * need no special case.
 */
#include "dlnk/dlnk.h"

#include "core/core_assert.h"

void dlnk_init(dlnk* p_obj)
{
    FYX_ASSERT(p_obj);
    p_obj->p_prev = p_obj;
    p_obj->p_next = p_obj;
}

dlnk* dlnk_add(dlnk* p_pos, dlnk* p_obj)
{
    FYX_ASSERT(p_pos);
    FYX_ASSERT(p_obj);
    // Read before p_pos is relinked, or the rest of the ring would be lost.
    dlnk* p_next = p_pos->p_next;
    FYX_ASSERT(p_next);
    p_obj->p_prev = p_pos;
    p_obj->p_next = p_next;
    p_next->p_prev = p_obj;
    p_pos->p_next = p_obj;
    return p_next;
}

dlnk* dlnk_insert(dlnk* p_pos, dlnk* p_obj)
{
    FYX_ASSERT(p_pos);
    // Before the position is after its predecessor.
    return dlnk_add(p_pos->p_prev, p_obj);
}

dlnk* dlnk_remove(dlnk* p_obj)
{
    FYX_ASSERT(p_obj);
    FYX_ASSERT(p_obj->p_next);
    FYX_ASSERT(p_obj->p_prev);
    dlnk* p_next = p_obj->p_next;
    p_obj->p_prev->p_next = p_next;
    p_next->p_prev = p_obj->p_prev;
    // The self-links make a second removal harmless.
    p_obj->p_prev = p_obj;
    p_obj->p_next = p_obj;
    return p_next;
}

dlnk* dlnk_next(dlnk* p_obj)
{
    FYX_ASSERT(p_obj);
    return p_obj->p_next;
}

dlnk* dlnk_prev(dlnk* p_obj)
{
    FYX_ASSERT(p_obj);
    return p_obj->p_prev;
}

dlnk* dlnk_for_each(dlnk* p_head, int (*fn)(dlnk* p_obj, void* arg), void* arg)
{
    FYX_ASSERT(p_head && fn);
    // The next link is read after fn returns, so fn must not unlink its node: the self-linked node
    // would be visited again without end.
    for (dlnk* p = p_head->p_next; p != p_head; p = p->p_next)
        if (fn(p, arg))
            return p;
    return nullptr;
}
