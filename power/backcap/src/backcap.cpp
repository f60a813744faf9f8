#include "backcap/backcap.h"

#include "core/core_assert.h"

namespace {
const backcap_co_t* backcap_co;
}

void backcap_init() {}

void backcap_co_attach(const backcap_co_t* p_co)
{
    FYX_ASSERT(p_co);
    backcap_co = p_co;
}

int backcap_set_mode(uint32_t mode)
{
    FYX_ASSERT(backcap_co);
    return backcap_co->set_mode(mode);
}
