#include "autoinit/autoinit.h"

#include "core/core_assert.h"

namespace {
const autoinit_phase* phases;

void run(const autoinit_phase& p)
{
    for (int i = 0; i < p.count; i++)
        p.entries[i].fn();
}
} // namespace

void autoinit_set_tables(const autoinit_phase* p)
{
    FYX_ASSERT(p);
    phases = p;
}

void autoinit_init() {}

void autoinit()
{
    FYX_ASSERT(phases);
    // Every layer must have cleared its table before any driver attaches.
    for (int i = 0; i < 3; i++)
        run(phases[i]);
}

void post_autoinit()
{
    FYX_ASSERT(phases);
    run(phases[3]);
}

// One placeholder a phase, so every table exists.
void dummyif_init() {}
void dummy_init() {}
void dummycmd_init() {}
void post_dummy_init() {}
