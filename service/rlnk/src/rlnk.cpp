/*
 * Keeps a circular list in which a node stores only its distance from the node before, so its
 * absolute rank is the sum from the front. The head serves as end marker and its rank is not part
 * of any sum. Insert and remove correct the following node to keep the other sums unchanged, while
 * derank and adjust shift them.
 */
#include "rlnk/rlnk.h"

#include "core/core_assert.h"

namespace {
// Works only while lnk is the first member of rlnk, so that both share one address.
rlnk* as_rlnk(dlnk* p) { return reinterpret_cast<rlnk*>(p); }
bool alone(const rlnk* p) { return p->lnk.p_next == &p->lnk; }
} // namespace

void rlnk_init(rlnk* p_obj, uint32_t rank)
{
    FYX_ASSERT(p_obj);
    dlnk_init(&p_obj->lnk);
    p_obj->rank = rank;
}

// With stored ranks 30 and 20 (absolute 30 and 50), inserting 40 stops at s = 30: the new node
// gets 10 and its follower drops from 20 to 10.
uint32_t rlnk_insert(rlnk* p_head, rlnk* p_obj)
{
    FYX_ASSERT(p_head && p_obj);
    const uint32_t r = p_obj->rank;
    // The sum is kept wide so a long queue cannot wrap past r.
    uint64_t s = 0;
    dlnk* p = p_head->lnk.p_next;
    for (; p != &p_head->lnk; p = p->p_next) {
        // The strict comparison puts a node behind those of equal rank.
        if (s + as_rlnk(p)->rank > r)
            break;
        s += as_rlnk(p)->rank;
    }
    p_obj->rank = static_cast<uint32_t>(r - s);
    dlnk_insert(p, &p_obj->lnk);
    if (p != &p_head->lnk)
        as_rlnk(p)->rank -= p_obj->rank;
    return p_obj->rank;
}

rlnk* rlnk_remove(rlnk* p_head, rlnk* p_obj)
{
    FYX_ASSERT(p_head && p_obj);
    // A node in no list has nothing to hand its rank to.
    if (alone(p_obj))
        return p_obj;
    dlnk* p_next = p_obj->lnk.p_next;
    if (p_next != &p_head->lnk)
        as_rlnk(p_next)->rank += p_obj->rank;
    return as_rlnk(dlnk_remove(&p_obj->lnk));
}

// Replaces the first node's rank, which moves all later absolute ranks by the same difference; an
// empty list is left alone.
rlnk* rlnk_derank(rlnk* p_head, uint32_t rank)
{
    FYX_ASSERT(p_head);
    rlnk* p_first = rlnk_first(p_head);
    if (p_first != p_head)
        p_first->rank = rank;
    return p_first;
}

// Takes rank off the node after p_obj, not off p_obj itself. The subtraction is unsigned, so rank
// must not be more than that node holds.
rlnk* rlnk_adjust(rlnk* p_obj, uint32_t rank)
{
    FYX_ASSERT(p_obj);
    rlnk* p_next = as_rlnk(p_obj->lnk.p_next);
    if (!alone(p_obj))
        p_next->rank -= rank;
    return p_next;
}
