/*
 * Keeps one borrowed configuration pointer per screen slot; an unset slot reads as null, and slot
 * numbers are asserted.
 */
#include "screenconf/screenconf.h"

#include "core/core_assert.h"

namespace {
screenconf* slots[SCREENCONF_SLOTS];
}

void screenconf_init()
{
    for (auto& s : slots)
        s = nullptr;
}

void screenconf_set(uint32_t sl, screenconf* cfg)
{
    FYX_ASSERT(sl < SCREEN_LAST);
    slots[sl] = cfg;
}

screenconf* screenconf_get(uint32_t sl)
{
    FYX_ASSERT(sl < SCREEN_LAST);
    return slots[sl];
}
