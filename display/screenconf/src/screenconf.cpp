#include "screenconf/screenconf.h"

#include "core/core_assert.h"

namespace {
const screenconf* slots[SCREENCONF_SLOTS];
}

void screenconf_init()
{
    for (auto& s : slots)
        s = nullptr;
}

void screenconf_set(uint32_t slot, const screenconf* cfg)
{
    FYX_ASSERT(slot < SCREENCONF_SLOTS);
    slots[slot] = cfg;
}

const screenconf* screenconf_get(uint32_t slot)
{
    FYX_ASSERT(slot < SCREENCONF_SLOTS);
    return slots[slot];
}
