/*
 * Forwards amplifier calls through a table of driver functions, which must be attached after
 * amp_init, since that clears it.
 */
#include "amp/amp.h"

#include "core/core_assert.h"

namespace {
const amp_co_t* amp_co = nullptr;

const amp_co_t* co()
{
    FYX_ASSERT(amp_co != nullptr);
    return amp_co;
}
} // namespace

void amp_init() { amp_co = nullptr; }
// Only the pointer is kept, so the table must stay alive.
void amp_co_attach(const amp_co_t* c) { amp_co = c; }

int amp_start() { return co()->start != nullptr ? co()->start() : -1; }
int amp_stop() { return co()->stop != nullptr ? co()->stop() : -1; }
int amp_id(uint8_t side, uint8_t* id) { return co()->id != nullptr ? co()->id(side, id) : -1; }
int amp_status(uint8_t side, uint8_t* buf, uint32_t len)
{
    return co()->status != nullptr ? co()->status(side, buf, len) : -1;
}
