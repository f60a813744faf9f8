// MHL bridge layer: the driver's files, copied in at start-up.
#pragma once

struct mhl_driver_cfg_t {
    const char* sysfs_dir;
    const char* module;
    const char* spi_module;
};

void mhl_init();
void mhl_driver_set_cfg(const mhl_driver_cfg_t* cfg);
const char* mhl_driver_get_cfg(mhl_driver_cfg_t* out);
