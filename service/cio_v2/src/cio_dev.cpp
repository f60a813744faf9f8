// Registry of device types.
#include <cstring>

#include "cio_v2/cio.h"
#include "core/core_assert.h"

namespace {
slnk cio_dev_head;
}

void cio_dev_init() { slnk_init(&cio_dev_head); }

void cio_dev_reg(cio_dev* p_dev)
{
    FYX_ASSERT(p_dev != nullptr && p_dev->nm != nullptr);
    FYX_ASSERT(cio_dev_find(p_dev->nm) == nullptr);
    slnk_add(&cio_dev_head, &p_dev->lnk);
}

cio_dev* cio_dev_find(const char* name)
{
    if (name == nullptr) return nullptr;
    for (slnk* p = cio_dev_head.p_next; p != nullptr; p = p->p_next) {
        cio_dev* p_dev = reinterpret_cast<cio_dev*>(p);
        if (std::strcmp(p_dev->nm, name) == 0) return p_dev;
    }
    return nullptr;
}
