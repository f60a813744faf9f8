#include "touch_v2/touch.h"

#include "core/core_assert.h"

namespace {
slnk touch_cfg_lnk_head;
}

void touch_init() { slnk_init(&touch_cfg_lnk_head); }

touch_config* touch_add_cfg(touch_config* row)
{
    FYX_ASSERT(row);
    slnk_init(&row->lnk);
    slnk_add(&touch_cfg_lnk_head, &row->lnk);
    return row;
}

touch_config* touch_cfg_first() { return reinterpret_cast<touch_config*>(slnk_next(&touch_cfg_lnk_head)); }
