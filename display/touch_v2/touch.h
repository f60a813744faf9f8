// Touch controller configuration rows handed over by the product.
#pragma once

#include <cstdint>

#include "slnk/slnk.h"

struct touch_modid {
    uint32_t id;       // chip id in bits 16-31, configuration id in bits 0-15
    const char* file;  // firmware file; nullptr ends the table
};

struct touch_config {
    slnk lnk;
    uint32_t id;
    const char* ctrl_dev;
    const char* name;
    const char* module;    // kernel module file or nullptr
    const char* load_cmd;  // or nullptr
    uint32_t loaded;       // set once the module is loaded
    const touch_modid* modid;
    uint32_t fw_method;    // 2 control device, 3 shell command
    const char* fw_cmd;    // or nullptr
    const char* fw_dir;
};

void touch_init();
touch_config* touch_add_cfg(touch_config* row);
touch_config* touch_cfg_first();
