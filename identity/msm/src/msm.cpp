/*
 * Forwards both identity reads to the one attached table, which must be attached after msm_init,
 * since that call clears the pointer.
 */
#include "msm/msm.h"

#include "core/core_assert.h"

namespace {
const msm_co* msm_cmd_co = nullptr;

const msm_co* co()
{
    FYX_ASSERT(msm_cmd_co != nullptr);
    return msm_cmd_co;
}
}  // namespace

void msm_init() { msm_cmd_co = nullptr; }

void msm_cmd_co_attach(const msm_co* p_co)
{
    FYX_ASSERT(p_co != nullptr);
    msm_cmd_co = p_co;
}

int msm_pvs_read(int* p_pvs) { return co()->pvs_read(p_pvs); }
int msm_version_read(uint32_t* p_ids) { return co()->version_read(p_ids); }
