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
    // Names are unique: a second device with a listed name ends the process here, before the list
    // is touched.
    FYX_ASSERT(cio_dev_find(p_dev->nm) == nullptr);
    // The caller's own record is linked, not a copy, so it must stay alive while registered.
    slnk_add(&cio_dev_head, &p_dev->lnk);
}

cio_dev* cio_dev_find(const char* name)
{
    if (name == nullptr) return nullptr;
    for (slnk* p = cio_dev_head.p_next; p != nullptr; p = p->p_next) {
        cio_dev* p_dev = dcp_owner_of<&cio_dev::lnk>(p);
        if (std::strcmp(p_dev->nm, name) == 0) return p_dev;
    }
    return nullptr;
}

void cio_dev_obj_init(cio_dev_obj* p_obj, const cio_dev_fns* p_fns, const void* p_cfg)
{
    FYX_ASSERT(p_obj != nullptr && p_fns != nullptr);
    *p_obj = {};
    p_obj->open = p_fns->open;
    p_obj->wr = p_fns->wr;
    p_obj->rd = p_fns->rd;
    p_obj->close = p_fns->close;
    p_obj->p_cfg = p_cfg;
    p_obj->fd = -1;
}

void cio_dev_readable(uintptr_t arg1, uintptr_t)
{
    // arg1 must carry the object's address, and rd_cb must have been filled in by then;
    // cio_dev_obj_init does not do it.
    cio_dev_obj* p_obj = reinterpret_cast<cio_dev_obj*>(arg1);
    p_obj->rd_cb(p_obj->p_owner);
}
