// Ranked delta list on dlnk: each rank is relative to its predecessor.
#pragma once

#include <cstdint>

#include "dlnk/dlnk.h"

struct rlnk {
    dlnk lnk;
    uint32_t rank;
};

void rlnk_init(rlnk* p_obj, uint32_t rank);
uint32_t rlnk_insert(rlnk* p_head, rlnk* p_obj);
rlnk* rlnk_remove(rlnk* p_head, rlnk* p_obj);
rlnk* rlnk_derank(rlnk* p_head, uint32_t rank);
rlnk* rlnk_adjust(rlnk* p_obj, uint32_t rank);
inline rlnk* rlnk_first(rlnk* p_head) { return reinterpret_cast<rlnk*>(p_head->lnk.p_next); }
