/*
 * Passes each band-variant call to the attached table and returns its result unchanged; rfbv_init
 * drops the table, so attaching has to come after it.
 */
#include "rfbv/rfbv.h"

#include "core/core_assert.h"

namespace {
const rfbv_co* rfbv_cmd_co = nullptr;

const rfbv_co* co()
{
    FYX_ASSERT(rfbv_cmd_co != nullptr);
    return rfbv_cmd_co;
}
}  // namespace

void rfbv_init() { rfbv_cmd_co = nullptr; }

void rfbv_cmd_co_attach(const rfbv_co* p_co)
{
    FYX_ASSERT(p_co != nullptr);
    rfbv_cmd_co = p_co;
}

int rfbv_read(uint8_t* p_active, uint32_t* p_mv) { return co()->read(p_active, p_mv); }
int rfbv_setup() { return co()->setup(); }
int rfbv_get_config(uint8_t* p_buf) { return co()->get_config(p_buf); }
