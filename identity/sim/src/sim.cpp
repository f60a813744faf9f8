/*
 * Keeps one platform table and forwards SIM requests to its slots; attach the table after
 * sim_init, which clears it, and before the first request.
 */
#include "sim/sim.h"

#include "core/core_assert.h"

namespace {
const sim_co* sim_cmd_co = nullptr;

const sim_co* co()
{
    FYX_ASSERT(sim_cmd_co != nullptr);
    return sim_cmd_co;
}
}  // namespace

void sim_init() { sim_cmd_co = nullptr; }
void sim_co_attach(const sim_co* p_co) { sim_cmd_co = p_co; }

int sim_detect(uint8_t* p_out)
{
    const sim_co* t = co();
    return t->detect ? t->detect(p_out) : SIM_UNSUPPORTED;
}

int sim_ct(uint32_t mode, uint8_t* p_out)
{
    const sim_co* t = co();
    return t->ct ? t->ct(static_cast<uint8_t>(mode), p_out) : SIM_UNSUPPORTED;
}
