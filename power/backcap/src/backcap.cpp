#include "backcap/backcap.h"

#include "core/core_assert.h"

namespace {
const backcap_co_t* backcap_co;
}

// Empty, as every layer starts: a use before the driver attaches asserts.
void backcap_init() { backcap_co = nullptr; }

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
