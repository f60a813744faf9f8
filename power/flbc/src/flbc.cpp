/*
 * Forwards each call to the one attached provider; flbc_init clears it, so attaching must come
 * afterwards.
 */
#include "flbc/flbc.h"

#include "core/core_assert.h"

namespace {

// Only the pointer is kept, so the provider's table must outlive its use. A later attach replaces
// it.
const flbc_co* flbc_co_p = nullptr;

const flbc_co* co()
{
    FYX_ASSERT(flbc_co_p != nullptr);
    return flbc_co_p;
}

} // namespace

void flbc_init() { flbc_co_p = nullptr; }

void flbc_co_attach(const flbc_co* p_co)
{
    FYX_ASSERT(p_co != nullptr);
    flbc_co_p = p_co;
}

void flbc_get_default_args(flbc_arg* p_arg) { co()->get_default_args(p_arg); }
int flbc_start(const flbc_arg* p_arg) { return co()->start(p_arg); }
void flbc_get_results(uint32_t* p_resp, uint8_t* p_status, int32_t* p_mv)
{
    co()->get_results(p_resp, p_status, p_mv);
}
