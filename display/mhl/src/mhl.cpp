#include "mhl/mhl.h"

namespace {
mhl_driver_cfg_t mhl_cfg;
}

void mhl_init() { mhl_cfg = {}; }

void mhl_driver_set_cfg(const mhl_driver_cfg_t* cfg)
{
    if (cfg)
        mhl_cfg = *cfg;
}

const char* mhl_driver_get_cfg(mhl_driver_cfg_t* out)
{
    if (out)
        *out = mhl_cfg;
    return mhl_cfg.sysfs_dir;
}
